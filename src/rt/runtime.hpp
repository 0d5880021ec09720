#pragma once
// The node's async runtime: one io_context run by one runtime thread, plus the blocking pool.
// All node logic runs as coroutines on the runtime thread, so node state needs no locks; other
// threads (the GTK main thread, the blocking pool) hand work over with `post`.

#include "rt/blocking_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace node::rt {

// Receives the failure of a spawned task: its name and the exception's text. The default writes
// one line to standard error. Set once at start-up, before tasks run.
using TaskErrorHandler = std::function<void(const std::string& task, const std::string& what)>;
void set_task_error_handler(TaskErrorHandler handler);
void report_task_error(const std::string& task, const std::string& what);
// The text of an exception that left a task: its `what()`, or "unknown exception".
std::string describe_exception(std::exception_ptr failure);
// Whether that exception is the task's own cancellation (operation_aborted).
bool is_cancellation(std::exception_ptr failure);

// Starts `task` on `executor` and lets it run on its own. An exception that leaves it never
// escapes: it becomes one reported task error (cancellation at shutdown is not reported).
void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
           std::string name);

class Runtime {
public:
    explicit Runtime(std::size_t blocking_threads = 4);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the runtime thread and the pool and joins them; tasks still suspended are destroyed.
    ~Runtime();

    boost::asio::io_context& context();
    boost::asio::any_io_executor executor();
    BlockingPool& blocking_pool();

    // Runs `work` on the runtime thread; callable from any thread. An exception of `work` is
    // reported like a task failure.
    void post(std::function<void()> work);
    void spawn(boost::asio::awaitable<void> task, std::string name);

    // Lets the runtime thread finish; idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace node::rt
