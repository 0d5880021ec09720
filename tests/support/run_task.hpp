#pragma once
// Runs coroutines on a test's io_context with a deadline, so a test that would hang fails instead.
// Failures inside the coroutine (gtest assertions, exceptions) surface in the test as usual.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace node::testing {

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

namespace detail {

template <class T>
struct TaskState {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
};

template <>
struct TaskState<void> {
    std::exception_ptr failure;
    bool done = false;
};

}  // namespace detail

// Runs one coroutine on the test's io_context until its completion handler has run, within a
// deadline. Waiting for the handler itself (not only for the value) matters when a test runs
// several tasks on one io_context: co_spawn posts the handler after the coroutine's end. The
// outcome lives in shared state that the coroutine and the handler own with this call, so a task
// still suspended after a missed deadline, resumed or destroyed later, never writes into a
// finished frame.
template <class T>
T run_task(boost::asio::io_context& ioc, boost::asio::awaitable<T> task,
           std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    using State = detail::TaskState<T>;
    auto state = std::make_shared<State>();
    auto wrapper = [](boost::asio::awaitable<T> t,
                      std::shared_ptr<State> s) -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>)
            co_await std::move(t);
        else
            s->result.emplace(co_await std::move(t));
    };
    boost::asio::co_spawn(ioc, wrapper(std::move(task), state), [state](std::exception_ptr e) {
        state->failure = e;
        state->done = true;
    });
    if (!run_until(
            ioc, [&] { return state->done; }, limit))
        throw std::runtime_error("the task did not finish before its deadline");
    if (state->failure)
        std::rethrow_exception(state->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

// Runs the coroutine `make_task()` makes to its end on a fresh io_context of its own; what the
// task left running (detached work, pending timers) then runs on until it ends or the deadline
// passes, before the io_context goes away.
template <typename MakeTask>
void run_async(MakeTask make_task,
               std::chrono::steady_clock::duration deadline = std::chrono::seconds(20)) {
    boost::asio::io_context ctx;
    const auto until = std::chrono::steady_clock::now() + deadline;
    run_task(ctx, make_task(), deadline);
    ctx.restart();
    ctx.run_until(until);
}

}  // namespace node::testing
