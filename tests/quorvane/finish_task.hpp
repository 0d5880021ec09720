#pragma once
// Runs one coroutine on a test's io_context until its completion handler has run, within a
// deadline. Waiting for the handler itself (not only for the value) matters when a test runs
// several tasks on one io_context: co_spawn posts the handler after the coroutine's end, and a
// handler left pending would later write into the frame of a helper that has already returned.

#include "net/run_task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace node::quorvane::test {

template <class T>
T finish(boost::asio::io_context& ioc, boost::asio::awaitable<T> task,
         std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e)
            result.emplace(std::move(value));
        done = true;
    });
    if (!node::testing::run_until(
            ioc, [&] { return done; }, limit)) {
        // The io_context is not used again: the test fails and its fixture destroys the pending
        // handler unrun.
        throw std::runtime_error("the task did not finish before its deadline");
    }
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace node::quorvane::test
