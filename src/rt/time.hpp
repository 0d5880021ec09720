#pragma once
// Sleeps and the race of a wait against a timer. Every rt wait can be cancelled per operation, so
// any of them can stand on either side of `||` (boost/asio/experimental/awaitable_operators.hpp).
// Mind that `||` waits for the first *success*: an operation that throws does not end the race.
// `with_timeout` ends on the first completion of either kind.

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace node::rt {

using Duration = std::chrono::steady_clock::duration;

boost::asio::awaitable<void> sleep(Duration duration);
boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

// Runs `op` against a timer: true when `op` finished first, false when the time ran out (`op` is
// then cancelled). An exception of `op` ends the race at once and reaches the caller.
boost::asio::awaitable<bool> with_timeout(boost::asio::awaitable<void> op, Duration limit);

}  // namespace node::rt
