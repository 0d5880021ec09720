#pragma once
// A clock for sign-in tests: the wall clock reads what the test sets, and every wait returns at
// once after moving the monotonic clock on by its length, so a test sees each wait exactly and
// never sleeps.

#include "rt/clock.hpp"

#include <vector>

namespace node::deviceauth::testing {

class FakeClock final : public rt::Clock {
public:
    explicit FakeClock(std::uint64_t epoch_seconds = 1'700'000'000) : epoch_(epoch_seconds) {}

    std::uint64_t epoch_seconds() const override { return epoch_; }
    TimePoint steady_now() const override { return now_; }
    boost::asio::awaitable<void> sleep(Duration d) const override {
        waits_.push_back(d);
        if (!frozen_)
            now_ = rt::saturating_add(now_, d);
        co_return;
    }

    void set_epoch(std::uint64_t s) { epoch_ = s; }
    // Waits still return at once but leave the monotonic clock where it is, so that a deadline
    // is never reached, however long the waits.
    void freeze() { frozen_ = true; }
    const std::vector<Duration>& waits() const { return waits_; }

private:
    std::uint64_t epoch_;
    bool frozen_ = false;
    mutable TimePoint now_{};
    mutable std::vector<Duration> waits_;
};

}  // namespace node::deviceauth::testing
