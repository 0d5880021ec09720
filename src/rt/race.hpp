#pragma once
// The value-returning race of a wait against a timer, built on the one race in rt/time.hpp.

#include "rt/time.hpp"

#include <optional>
#include <utility>

namespace node::rt {

// The value of `op` when it finished within `limit`, none when the time ran out first (`op` is
// then cancelled). An exception of `op` ends the race at once and reaches the caller.
template <typename T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> op,
                                                      Duration limit) {
    // The race waits for the losing side to finish before it returns, so `value` outlives the
    // store into it.
    std::optional<T> value;
    auto store = [](boost::asio::awaitable<T> inner,
                    std::optional<T>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    if (!co_await with_timeout(store(std::move(op), value), limit))
        co_return std::nullopt;
    co_return std::move(value);
}

}  // namespace node::rt
