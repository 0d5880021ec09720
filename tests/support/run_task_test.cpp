// The runner's deadline: a task that does not end in time fails the call, the io_context serves
// the next task, and the late task, when it does end, writes its outcome into state it owns
// rather than into the stack of the call that has already returned.

#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Notes where the last copy of it was built.
struct Witness {
    static inline const void* where = nullptr;
    Witness() { where = this; }
    Witness(Witness&&) noexcept { where = this; }
    Witness& operator=(Witness&&) = default;
};

bool on_this_threads_stack(const void* address) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* low = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const auto begin = reinterpret_cast<std::uintptr_t>(low);
    return a >= begin && a < begin + size;
}

// Waits until `gate` is cancelled, then answers.
asio::awaitable<Witness> held(asio::steady_timer& gate) {
    (void)co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return Witness{};
}

asio::awaitable<std::string> answer(std::string text) {
    co_return text;
}

TEST(RunTask, AMissedDeadlineFailsTheCallAndTheLateEndWritesNoStack) {
    asio::io_context ioc;
    asio::steady_timer gate(ioc, std::chrono::hours(1));
    try {
        (void)node::testing::run_task(ioc, held(gate), 20ms);
        ADD_FAILURE() << "a held task came back";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the task did not finish before its deadline");
    }

    // The same io_context runs the next task, and the held one ends meanwhile.
    Witness::where = nullptr;
    gate.cancel();
    EXPECT_EQ(node::testing::run_task(ioc, answer("next")), "next");
    ioc.restart();
    ioc.poll();
    ASSERT_NE(Witness::where, nullptr) << "the held task never ended";
    EXPECT_FALSE(on_this_threads_stack(Witness::where));
}

TEST(RunTask, FailuresOfTheTaskReachTheCaller) {
    asio::io_context ioc;
    auto failing = []() -> asio::awaitable<void> {
        throw std::logic_error("inside the task");
        co_return;
    };
    EXPECT_THROW(node::testing::run_task(ioc, failing()), std::logic_error);
}

}  // namespace
