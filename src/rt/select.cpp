/*
 * Waits for the first of two or three things and returns its index. The source forms register on
 * readiness and consume nothing, while the awaitable forms run each wait as a task on the caller's
 * executor and cancel the losers. After a wait on sources, the caller walks a ready order to poll
 * them from a random start.
 */
#include "rt/select.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <random>

namespace node::rt {

namespace asio = boost::asio;

namespace {

// A cancelled loser reports operation_aborted; only the winner's failure matters.
void rethrow_winner(std::size_t winner, const std::exception_ptr* failures) {
    if (failures[winner])
        std::rethrow_exception(failures[winner]);
}

}  // namespace

WaitSource deadline(std::chrono::steady_clock::time_point at) {
    return WaitSource(at);
}

WaitSource after(Duration duration) {
    // The deadline is fixed when this is called, not when the wait on it begins.
    return WaitSource(std::chrono::steady_clock::now() + duration);
}

asio::awaitable<std::size_t> wait_any(WaitSource a, WaitSource b) {
    // The array lives in this coroutine's frame, so it stays valid while the inner wait is
    // suspended; that is why the result is awaited here rather than the inner awaitable returned.
    const WaitSource sources[] = {std::move(a), std::move(b)};
    co_return co_await detail::wait_first(sources);
}

asio::awaitable<std::size_t> wait_any(WaitSource a, WaitSource b, WaitSource c) {
    const WaitSource sources[] = {std::move(a), std::move(b), std::move(c)};
    co_return co_await detail::wait_first(sources);
}

asio::awaitable<std::size_t> wait_any(asio::awaitable<void> a, asio::awaitable<void> b) {
    auto ex = co_await asio::this_coro::executor;
    // The group completes only after both tasks have ended, the cancelled one included, so neither
    // is still running when this returns.
    auto [order, ea, eb] = co_await asio::experimental::make_parallel_group(
                               asio::co_spawn(ex, std::move(a), asio::deferred),
                               asio::co_spawn(ex, std::move(b), asio::deferred))
                               .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    // Listed in the order the tasks were given to the group, so that order[0] picks the matching
    // failure.
    const std::exception_ptr failures[] = {ea, eb};
    rethrow_winner(order[0], failures);
    co_return order[0];
}

asio::awaitable<std::size_t> wait_any(asio::awaitable<void> a, asio::awaitable<void> b,
                                      asio::awaitable<void> c) {
    auto ex = co_await asio::this_coro::executor;
    auto [order, ea, eb, ec] = co_await asio::experimental::make_parallel_group(
                                   asio::co_spawn(ex, std::move(a), asio::deferred),
                                   asio::co_spawn(ex, std::move(b), asio::deferred),
                                   asio::co_spawn(ex, std::move(c), asio::deferred))
                                   .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    const std::exception_ptr failures[] = {ea, eb, ec};
    rethrow_winner(order[0], failures);
    co_return order[0];
}

// A count above the array's size is cut to it, so indices from 4 up never appear.
ReadyOrder::ReadyOrder(std::size_t count) : count_(std::min(count, order_.size())) {
    // Also keeps the remainder below from dividing by zero.
    if (count_ == 0)
        return;
    // One generator per thread needs no lock and is seeded only once.
    thread_local std::minstd_rand random{std::random_device{}()};
    std::size_t start = random() % count_;
    // With a count of 3 and a start of 2 this gives 2, 0, 1.
    for (std::size_t i = 0; i < count_; ++i)
        order_[i] = (start + i) % count_;
}

ReadyOrder ready_order(std::size_t count) {
    return ReadyOrder(count);
}

}  // namespace node::rt
