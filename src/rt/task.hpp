#pragma once
// Task handles that can be aborted and joined, and a small group of them. A relay connection keeps
// its writer, heartbeat and availability tasks in one group: at teardown it aborts some and joins
// the others, and nothing it started outlives the connection unnoticed.
//
// Aborting delivers terminal cancellation to the task: the wait it is suspended in (every rt wait,
// sleeps and Asio operations) ends with operation_aborted, and the task unwinds from there. A task
// that is not suspended notices at its next wait. An exception other than that cancellation is
// reported like the failure of any spawned task.
//
// A handle is used on the executor its task runs on (the runtime thread).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace node::rt {

namespace detail {
struct TaskState;
}

class TaskHandle {
public:
    TaskHandle() = default;

    // Asks the task to end at once; a no-op when it has ended or was never started.
    void abort() const;
    // True once the task has ended, in any way.
    bool finished() const;
    // Returns once the task has ended (at once for an empty handle). Cancelling the join leaves
    // the task running.
    boost::asio::awaitable<void> join() const;

private:
    friend TaskHandle spawn_task(const boost::asio::any_io_executor&, boost::asio::awaitable<void>,
                                 std::string);
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on `executor`; the handle may be dropped without affecting the task.
TaskHandle spawn_task(const boost::asio::any_io_executor& executor,
                      boost::asio::awaitable<void> task, std::string name);

class TaskGroup {
public:
    explicit TaskGroup(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    TaskHandle spawn(boost::asio::awaitable<void> task, std::string name);
    void abort_all() const;
    // Returns once every task of the group has ended.
    boost::asio::awaitable<void> join_all() const;

private:
    boost::asio::any_io_executor executor_;
    std::vector<TaskHandle> tasks_;
};

}  // namespace node::rt
