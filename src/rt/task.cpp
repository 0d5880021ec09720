/*
 * Runs coroutines as tasks that can be cancelled and awaited. The handles and the task's
 * completion handler share one state block with the cancellation signal and a done flag. Aborting
 * only emits the signal; the completion handler sets the flag and wakes joiners, so a full stop
 * takes an abort, then a join.
 */
#include "rt/task.hpp"

#include "rt/runtime.hpp"
#include "rt/wait_list.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>

#include <exception>

namespace node::rt {

namespace asio = boost::asio;

namespace detail {
struct TaskState {
    asio::any_io_executor executor;
    asio::cancellation_signal signal;
    WaitList waits;
    bool done = false;  // guarded by waits.mutex()
};
}  // namespace detail

TaskHandle spawn_task(const asio::any_io_executor& executor, asio::awaitable<void> task,
                      std::string name) {
    auto state = std::make_shared<detail::TaskState>();
    state->executor = executor;
    // The handler's copy of the state keeps the signal alive while the task runs, even with no
    // handle left.
    asio::co_spawn(
        executor, std::move(task),
        asio::bind_cancellation_slot(state->signal.slot(),
                                     [state, name = std::move(name)](std::exception_ptr failure) {
                                         if (failure && !is_cancellation(failure)) {
                                             report_task_error(name, describe_exception(failure));
                                         }
                                         std::lock_guard lock(state->waits.mutex());
                                         state->done = true;
                                         state->waits.wake_all_locked();
                                     }));
    return TaskHandle(std::move(state));
}

void TaskHandle::abort() const {
    if (!state_)
        return;
    auto state = state_;
    asio::dispatch(state->executor, [state] {
        {
            // The lock ends before the emit, because the completion handler takes the same mutex.
            std::lock_guard lock(state->waits.mutex());
            if (state->done)
                return;
        }
        state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::finished() const {
    if (!state_)
        return true;
    std::lock_guard lock(state_->waits.mutex());
    return state_->done;
}

asio::awaitable<void> TaskHandle::join() const {
    if (!state_)
        co_return;
    // Keeps the wait list alive if the handle is destroyed during the wait.
    auto state = state_;
    co_await state->waits.wait_until([&state] { return state->done; });
}

TaskHandle TaskGroup::spawn(asio::awaitable<void> task, std::string name) {
    TaskHandle handle = spawn_task(executor_, std::move(task), std::move(name));
    tasks_.push_back(handle);
    return handle;
}

void TaskGroup::abort_all() const {
    for (const TaskHandle& task : tasks_)
        task.abort();
}

asio::awaitable<void> TaskGroup::join_all() const {
    // Joins in turn, yet takes only as long as the slowest task: ends after 3 s and 1 s give 3 s.
    // Nothing may spawn into the group meanwhile, since push_back can invalidate this iteration.
    for (const TaskHandle& task : tasks_)
        co_await task.join();
}

}  // namespace node::rt
