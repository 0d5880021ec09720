#pragma once
// Blocking file work of the installer: on the blocking pool when the options name one, in place
// otherwise.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "rt/blocking_pool.hpp"

namespace node::vistrel {

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> on_pool(rt::BlockingPool* pool, F f) {
    if (pool != nullptr)
        co_return co_await pool->run(std::move(f));
    co_return f();
}

}  // namespace node::vistrel
