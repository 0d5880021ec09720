#pragma once
// Runs one coroutine on a test's io_context until it finishes or its deadline passes.

#include <chrono>
#include <optional>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace node::testing {

template <class T>
T run_task(boost::asio::io_context& ioc, boost::asio::awaitable<T> task,
           std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    std::optional<T> result;
    std::exception_ptr failure;
    // Waits for the completion handler, not just the result: returning while the coroutine's frame
    // is still suspended on its way out would leave it writing into this finished call later.
    bool done = false;
    auto wrapper = [](boost::asio::awaitable<T> t,
                      std::optional<T>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(t));
    };
    boost::asio::co_spawn(ioc, wrapper(std::move(task), result),
                          [&](std::exception_ptr e) {
                              failure = e;
                              done = true;
                          });
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until) {
        if (ioc.stopped())
            ioc.restart();
        ioc.run_one_until(until);
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!done || !result)
        throw std::runtime_error("the task did not finish before its deadline");
    return std::move(*result);
}

// Runs the io_context until `done()` holds; false when `limit` passes first.
template <class Pred>
bool run_until(boost::asio::io_context& ioc, Pred done,
               std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        if (ioc.stopped())
            ioc.restart();
        ioc.run_one_until(until);
    }
    return done();
}

}  // namespace node::testing
