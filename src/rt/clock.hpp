#pragma once
// The clocks of the sign-in and the companion supervisor: the wall clock that stamps and judges
// tokens, and the monotonic clock and timer that pace the device flow and the supervisor's cycles.
// Behind one interface so that tests run a sign-in of many minutes in no time and see exactly how
// long each wait was.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace node::rt {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Whole seconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
    virtual std::uint64_t epoch_seconds() const = 0;
    // The monotonic clock.
    virtual TimePoint steady_now() const = 0;
    // Waits `d` on the monotonic clock without holding a thread.
    virtual boost::asio::awaitable<void> sleep(Duration d) const = 0;
};

// The system's clocks and the runtime's timer.
const Clock& system_clock();

// `seconds` as a duration of the monotonic clock, held at the largest duration instead of
// overflowing.
Clock::Duration saturating_seconds(std::uint64_t seconds);
// `t + d`, held at the latest time point instead of overflowing (`d` is never negative).
Clock::TimePoint saturating_add(Clock::TimePoint t, Clock::Duration d);
// `a + b`, held at the largest 64-bit value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace node::rt
