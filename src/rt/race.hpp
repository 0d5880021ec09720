#pragma once
// The value-returning race of a wait against a timer. This header pulls in Asio's parallel group,
// so include it only in the .cpp files that race something.

#include "rt/time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace node::rt {

// The value of `op` when it finished within `limit`, none when the time ran out first (`op` is
// then cancelled). An exception of `op` ends the race at once and reaches the caller.
template <typename T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> op,
                                                      Duration limit) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return std::optional<T>(co_await std::move(inner));
    };
    auto [order, op_failure, value, timer_failure] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, wrapped(std::move(op)), asio::deferred),
            asio::co_spawn(ex, detail::race_timer(limit), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    (void)timer_failure;
    if (order[0] == 0) {
        if (op_failure)
            std::rethrow_exception(op_failure);
        co_return std::move(value);
    }
    co_return std::nullopt;
}

}  // namespace node::rt
