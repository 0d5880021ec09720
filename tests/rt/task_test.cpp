#include "rt/task.hpp"

#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <vector>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// Aborting ends a task in the wait it is suspended in; join returns once it has unwound, and
// what it owned is released by then.
TEST(TaskHandle, AbortEndsTheWaitAndJoinSeesTheEnd) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [tx, rx] = make_channel<int>();
        bool unwound = false;
        auto handle = spawn_task(
            ex,
            [](Sender<int> held, bool& flag) -> asio::awaitable<void> {
                struct Mark {
                    bool& flag;
                    ~Mark() { flag = true; }
                } mark{flag};
                (void)held;
                co_await sleep(1h);
            }(std::move(tx), unwound),
            "sleeper");
        co_await sleep(1ms);
        EXPECT_FALSE(handle.finished());
        handle.abort();
        co_await handle.join();
        EXPECT_TRUE(handle.finished());
        EXPECT_TRUE(unwound);
        // The task's sender is gone with it: the channel is closed.
        EXPECT_EQ(co_await rx.recv(), std::nullopt);
        handle.abort();  // a no-op once ended
    });
}

// A group aborts the tasks it is told to and joins all; a task that ends by itself is joined
// without an abort, and a failure other than the abort is reported once.
TEST(TaskGroup, AbortsAndJoinsItsTasks) {
    std::vector<std::string> reported;
    set_task_error_handler([&](const std::string& task, const std::string& what) {
        reported.push_back(task + ": " + what);
    });
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        TaskGroup group(ex);
        int finished = 0;
        group.spawn(
            [](int& n) -> asio::awaitable<void> {
                co_await sleep(1ms);
                ++n;
            }(finished),
            "short");
        group.spawn([]() -> asio::awaitable<void> { co_await sleep(1h); }(), "long");
        group.spawn(
            []() -> asio::awaitable<void> {
                co_await sleep(1ms);
                throw std::runtime_error("broken");
            }(),
            "failing");
        co_await sleep(5ms);
        group.abort_all();
        co_await group.join_all();
        EXPECT_EQ(finished, 1);
    });
    set_task_error_handler({});
    EXPECT_EQ(reported, std::vector<std::string>{"failing: broken"});
}

// An empty handle is finished and joins at once.
TEST(TaskHandle, EmptyHandleIsFinished) {
    run_async([]() -> asio::awaitable<void> {
        TaskHandle none;
        EXPECT_TRUE(none.finished());
        none.abort();
        co_await none.join();
    });
}

}  // namespace
}  // namespace node::rt
