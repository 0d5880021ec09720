#include "rt/notify.hpp"

#include "rt/race.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <stdexcept>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> answer_after(Duration d) {
    co_await sleep(d);
    co_return 42;
}

asio::awaitable<int> fail_now() {
    throw std::runtime_error("boom");
    co_return 0;
}

// The race gives the operation's value when it wins and none when the timer wins.
TEST(Race, OperationAgainstTimer) {
    run_async([]() -> asio::awaitable<void> {
        EXPECT_EQ(co_await with_timeout(answer_after(0ms), 10s), std::optional<int>(42));
        EXPECT_EQ(co_await with_timeout(answer_after(10s), 5ms), std::nullopt);
        EXPECT_TRUE(co_await with_timeout(sleep(0ms), 10s));
        EXPECT_FALSE(co_await with_timeout(sleep(10s), 5ms));
    });
}

// An exception of the raced operation reaches the caller instead of reading as a time-out.
TEST(Race, FailureIsNotATimeout) {
    run_async([]() -> asio::awaitable<void> {
        bool thrown = false;
        try {
            (void)co_await with_timeout(fail_now(), 10s);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        thrown = false;
        try {
            (void)co_await with_timeout(
                []() -> asio::awaitable<void> {
                    throw std::runtime_error("boom");
                    co_return;
                }(),
                10s);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
    });
}

// notify_one stores one permit when nobody waits; notify_all wakes only current waiters.
TEST(Notify, PermitAndBroadcast) {
    run_async([]() -> asio::awaitable<void> {
        Notify n;
        n.notify_one();
        n.notify_one();
        EXPECT_TRUE(co_await with_timeout(n.wait(), 10s));
        EXPECT_FALSE(co_await with_timeout(n.wait(), 5ms));  // one permit, not a count
        n.notify_all();
        EXPECT_FALSE(co_await with_timeout(n.wait(), 5ms));  // nothing stored

        auto ex = co_await asio::this_coro::executor;
        int woken = 0;
        for (int i = 0; i < 3; ++i) {
            asio::co_spawn(
                ex,
                [&]() -> asio::awaitable<void> {
                    co_await n.wait();
                    ++woken;
                },
                asio::detached);
        }
        co_await sleep(1ms);
        n.notify_all();
        co_await sleep(1ms);
        EXPECT_EQ(woken, 3);
    });
}

}  // namespace
}  // namespace node::rt
