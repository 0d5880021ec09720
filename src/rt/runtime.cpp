/*
 * Drives one io_context on a dedicated thread and turns exceptions that escape tasks, posted work
 * or handlers into calls of a process-wide error handler. Work enters through spawn or post, runs
 * on that thread, and its failures meet in report_task_error, whose handler is shared under a
 * mutex. Stopping ends the loop, then joins the thread, then stops the blocking pool.
 */
#include "rt/runtime.hpp"

#include "rt/detail/memory.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace asio = boost::asio;

namespace node::rt {

namespace {

std::mutex handler_mutex;
// Built on first use; callers hold handler_mutex while they touch the reference.
TaskErrorHandler& task_error_handler() {
    static TaskErrorHandler handler;
    return handler;
}

}  // namespace

void set_task_error_handler(TaskErrorHandler handler) {
    std::lock_guard lock(handler_mutex);
    task_error_handler() = std::move(handler);
}

// The exception must not be null, since rethrowing a null pointer is undefined; spawn tests for
// that first.
bool is_cancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe_exception(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void report_task_error(const std::string& task, const std::string& what) {
    // Copied under the lock but called outside it, so a handler may itself report an error or
    // install another handler without deadlocking.
    TaskErrorHandler handler;
    {
        std::lock_guard lock(handler_mutex);
        handler = task_error_handler();
    }
    if (handler) {
        handler(task, what);
    } else {
        std::fprintf(stderr, "task %s failed: %s\n", task.c_str(), what.c_str());
    }
}

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name) {
    asio::co_spawn(executor, std::move(task), [name = std::move(name)](std::exception_ptr failure) {
        if (failure && !is_cancellation(failure))
            report_task_error(name, describe_exception(failure));
    });
}

struct Runtime::Impl {
    explicit Impl(std::size_t blocking_threads)
        : guard(asio::make_work_guard(context)), pool(blocking_threads) {}
    // Declared first and so destroyed last: the guard and the pool go before it. The hint 1 says
    // that a single thread runs it.
    asio::io_context context{1};
    // Without this guard run() would return as soon as no work was left, possibly before the first
    // task arrives.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    BlockingPool pool;
    std::thread thread;
    std::once_flag stopped;
};

Runtime::Runtime(std::size_t blocking_threads) {
    // Before any thread of the runtime allocates: see memory.hpp.
    map_large_blocks();
    impl_ = std::make_unique<Impl>(blocking_threads);
    impl_->thread = std::thread([impl = impl_.get()] {
        for (;;) {
            try {
                // After a handler throws, run() may be called again without a restart; a normal
                // return means the context was stopped or ran out of work.
                impl->context.run();
                return;
            } catch (...) {
                // A completion handler threw outside any task: report it and keep serving.
                report_task_error("runtime", describe_exception(std::current_exception()));
            }
        }
    });
}

Runtime::~Runtime() {
    stop();
}

asio::io_context& Runtime::context() {
    return impl_->context;
}

asio::any_io_executor Runtime::executor() {
    return impl_->context.get_executor();
}

BlockingPool& Runtime::blocking_pool() {
    return impl_->pool;
}

void Runtime::post(std::function<void()> work) {
    asio::post(impl_->context, [work = std::move(work)] {
        try {
            work();
        } catch (...) {
            report_task_error("posted work", describe_exception(std::current_exception()));
        }
    });
}

void Runtime::spawn(asio::awaitable<void> task, std::string name) {
    // Qualified because the member spawn hides the free function of that name.
    rt::spawn(executor(), std::move(task), std::move(name));
}

// Call it from another thread: the runtime thread cannot join itself.
void Runtime::stop() {
    std::call_once(impl_->stopped, [this] {
        impl_->guard.reset();
        // Makes run() return without waiting for handlers still queued.
        impl_->context.stop();
        if (impl_->thread.joinable())
            impl_->thread.join();
        impl_->pool.stop();
    });
}

}  // namespace node::rt
