#pragma once
// Runs one coroutine to its end on a fresh io_context in the test thread, with a deadline: a test
// that would hang fails instead. Failures inside the coroutine (gtest assertions, exceptions)
// surface in the test as usual.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>

namespace node::test {

template <typename MakeTask>
void run_async(MakeTask make_task,
               std::chrono::steady_clock::duration deadline = std::chrono::seconds(20)) {
    boost::asio::io_context ctx;
    bool done = false;
    std::exception_ptr failure;
    boost::asio::co_spawn(ctx, make_task(), [&](std::exception_ptr e) {
        done = true;
        failure = e;
    });
    ctx.run_for(deadline);
    ASSERT_TRUE(done) << "the task did not finish before its deadline";
    if (failure) std::rethrow_exception(failure);
}

}  // namespace node::test
