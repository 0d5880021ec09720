/*
 * Suspends coroutines on steady timers and races an operation against one. Each timer lives in its
 * coroutine's frame, so it lasts exactly as long as the wait. The race runs both sides as
 * coroutines on the caller's executor and judges by which completed first.
 */
#include "rt/time.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

namespace asio = boost::asio;

namespace node::rt {

asio::awaitable<void> sleep(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
    // A deadline already past completes the wait without delay.
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace {

// A sleep that ends without an exception when it is cancelled: the timer side of a race, whose
// end nobody reads when it loses.
asio::awaitable<void> race_timer(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<bool> with_timeout(asio::awaitable<void> op, Duration limit) {
    auto ex = co_await asio::this_coro::executor;
    // Deferred spawns start nothing until async_wait launches the group. The first completion
    // cancels the other side, and the group resumes here only after both have ended.
    auto [order, op_failure, timer_failure] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, std::move(op), asio::deferred),
            asio::co_spawn(ex, race_timer(limit), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    (void)timer_failure;
    // order lists the sides by completion: with a limit of 50 ms and an op done after 20 ms,
    // order[0] is 0 and the result is true.
    if (order[0] == 0) {
        if (op_failure)
            std::rethrow_exception(op_failure);
        co_return true;
    }
    // The timer won, so whatever op ended with afterwards, even an exception, is dropped.
    co_return false;
}

}  // namespace node::rt
