/*
 * Implements the real clocks and timer behind the Clock interface, plus sums and conversions that
 * stop at the largest value instead of wrapping. The clock object holds no state, so one shared
 * instance serves every caller.
 */
#include "rt/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

namespace node::rt {
namespace {

class SystemClock final : public Clock {
public:
    std::uint64_t epoch_seconds() const override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        // Cast to unsigned, a negative count would turn into a huge time.
        if (since.count() < 0)
            return 0;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(since).count());
    }

    TimePoint steady_now() const override { return std::chrono::steady_clock::now(); }

    boost::asio::awaitable<void> sleep(Duration d) const override {
        // The timer's own arithmetic holds a far deadline at the latest time point.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(d);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
};

}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

Clock::Duration saturating_seconds(std::uint64_t seconds) {
    using Secs = std::chrono::duration<std::uint64_t>;
    // With nanosecond ticks this is 9223372036; the early return from there up keeps the cast
    // below from overflowing.
    constexpr auto max_seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::Duration::max()).count());
    if (seconds >= max_seconds)
        return Clock::Duration::max();
    return std::chrono::duration_cast<Clock::Duration>(Secs(seconds));
}

Clock::TimePoint saturating_add(Clock::TimePoint t, Clock::Duration d) {
    // Compares with the room left, because forming the sum first could already overflow.
    if (d > Clock::TimePoint::max() - t)
        return Clock::TimePoint::max();
    return t + d;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // With a = max - 3, b = 5 exceeds the room of 3 and gives max.
    return b > max - a ? max : a + b;
}

}  // namespace node::rt
