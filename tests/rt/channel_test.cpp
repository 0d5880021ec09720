#include "rt/channel.hpp"

#include "rt/race.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// Items queued before the last sender goes are still delivered, in order, then end of stream.
TEST(Channel, ClosedByLastSenderAfterQueuedItems) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<std::string>();
        auto second = tx;
        EXPECT_TRUE(tx.send("a"));
        EXPECT_TRUE(second.send("b"));
        { auto drop = std::move(tx); }
        // One sender is still alive: the channel stays open.
        EXPECT_EQ(*co_await rx.recv(), "a");
        EXPECT_EQ(*co_await rx.recv(), "b");
        EXPECT_FALSE((co_await with_timeout(rx.recv(), 20ms)).has_value());
        { auto drop = std::move(second); }
        EXPECT_EQ(co_await rx.recv(), std::nullopt);
        EXPECT_EQ(co_await rx.recv(), std::nullopt);
    });
}

// A receiver that waits is woken by the drop of the last sender, not only by an item.
TEST(Channel, WaitingReceiverSeesClose) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<int>();
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
                co_await sleep(1ms);
                EXPECT_TRUE(tx.send(7));
            },
            asio::detached);
        EXPECT_EQ(co_await rx.recv(), std::optional<int>(7));
        EXPECT_EQ(co_await rx.recv(), std::nullopt);
    });
}

// Send fails only once the receiver is gone, and never waits.
TEST(Channel, SendFailsWhenReceiverGone) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 0; i < 100000; ++i)
        ASSERT_TRUE(tx.send(i));
    EXPECT_TRUE(tx.is_open());
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
    EXPECT_FALSE(tx.is_open());
    Sender<int> empty;
    EXPECT_FALSE(empty.send(1));
}

// Senders on other threads wake a receiver waiting on the test's io_context; nothing is lost.
TEST(Channel, SendersOnOtherThreads) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<int>();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([tx = tx, t] {
                for (int i = 0; i < 1000; ++i)
                    EXPECT_TRUE(tx.send(t * 1000 + i));
            });
        }
        { auto drop = std::move(tx); }
        long sum = 0;
        int count = 0;
        while (auto v = co_await rx.recv()) {
            sum += *v;
            ++count;
        }
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(count, 4000);
        EXPECT_EQ(sum, 3999L * 4000 / 2);
    });
}

}  // namespace
}  // namespace node::rt
