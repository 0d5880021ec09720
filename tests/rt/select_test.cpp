#include "rt/select.hpp"

#include "rt/channel.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <set>
#include <vector>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// When an item and a change are ready together, the wait takes neither: whichever the caller
// handles first, the other is still there afterwards.
TEST(WaitAny, SourcesReadyTogetherLoseNothing) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<int>();
        WatchSender<bool> stop(false);
        auto watcher = stop.subscribe();
        for (int round = 0; round < 20; ++round) {
            EXPECT_TRUE(tx.send(round));
            stop.set(round % 2 == 0);
            co_await wait_any(rx.ready(), watcher.unseen());
            // Both sources are still ready after the wait, whichever won it.
            EXPECT_TRUE(watcher.has_changed());
            EXPECT_EQ(rx.try_recv(), std::optional<int>(round));
            EXPECT_EQ(watcher.get_and_mark_seen(), round % 2 == 0);
        }
    });
}

// The wait returns the index of the source that became ready; the other wait is cancelled and
// leaves nothing behind (a later item is still received).
TEST(WaitAny, ReturnsTheReadySourceAndCancelsTheOther) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<int>();
        WatchSender<int> value(0);
        auto watcher = value.subscribe();
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [&value]() -> asio::awaitable<void> {
                co_await sleep(1ms);
                value.set(5);
            },
            asio::detached);
        EXPECT_EQ(co_await wait_any(rx.ready(), watcher.unseen()), 1u);
        EXPECT_EQ(watcher.get_and_mark_seen(), 5);
        EXPECT_TRUE(tx.send(9));
        EXPECT_EQ(co_await wait_any(rx.ready(), watcher.unseen(), sleep(10s)), 0u);
        EXPECT_EQ(rx.try_recv(), std::optional<int>(9));
    });
}

// A closed channel and a dropped watched value count as ready, so a waiter never hangs on them.
TEST(WaitAny, ClosedSourcesAreReady) {
    run_async([]() -> asio::awaitable<void> {
        std::optional<WatchReceiver<int>> watcher;
        {
            WatchSender<int> gone(1);
            watcher = gone.subscribe();
        }
        auto [tx, rx] = make_channel<int>();
        EXPECT_EQ(co_await wait_any(sleep(10s), watcher->unseen()), 1u);
        { auto drop = std::move(tx); }
        EXPECT_EQ(co_await wait_any(rx.ready(), sleep(10s)), 0u);
        EXPECT_EQ(rx.try_recv(), std::nullopt);
    });
}

// The starting source rotates, so every source gets to go first.
TEST(WaitAny, ReadyOrderStartsAnywhere) {
    std::set<std::size_t> firsts;
    for (int i = 0; i < 200; ++i) {
        auto order = ready_order(3);
        ASSERT_EQ(order.size(), 3u);
        EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()),
                  (std::set<std::size_t>{0, 1, 2}));
        firsts.insert(order[0]);
    }
    EXPECT_EQ(firsts.size(), 3u);
}

}  // namespace
}  // namespace node::rt
