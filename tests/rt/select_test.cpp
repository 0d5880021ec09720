#include "rt/select.hpp"

#include "rt/cancel_flag.hpp"
#include "rt/channel.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// Sets `value` to `to` from a task of its own, once the caller has begun to wait.
asio::awaitable<void> set_soon(WatchSender<int>& value, int to) {
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&value, to]() -> asio::awaitable<void> {
            co_await sleep(1ms);
            value.set(to);
        },
        asio::detached);
}

// Both forms of the wait: on readiness sources, and on arbitrary waits raced against each other.
struct Form {
    const char* name;
    std::function<asio::awaitable<std::size_t>(Receiver<int>&, WatchReceiver<bool>&)> wait;
};
const Form forms[] = {
    {"sources", [](Receiver<int>& rx,
                   WatchReceiver<bool>& w) { return wait_any(rx.when_ready(), w.when_unseen()); }},
    {"waits",
     [](Receiver<int>& rx, WatchReceiver<bool>& w) { return wait_any(rx.ready(), w.unseen()); }},
};

// When an item and a change are ready together, the wait takes neither: whichever the caller
// handles first, the other is still there afterwards.
TEST(WaitAny, SourcesReadyTogetherLoseNothing) {
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        run_async([&form]() -> asio::awaitable<void> {
            auto [tx, rx] = make_channel<int>();
            WatchSender<bool> stop(false);
            auto watcher = stop.subscribe();
            for (int round = 0; round < 20; ++round) {
                EXPECT_TRUE(tx.send(round));
                stop.set(round % 2 == 0);
                co_await form.wait(rx, watcher);
                // Both sources are still ready after the wait, whichever won it.
                EXPECT_TRUE(watcher.has_changed());
                EXPECT_EQ(rx.try_recv(), std::optional<int>(round));
                EXPECT_EQ(watcher.get_and_mark_seen(), round % 2 == 0);
            }
        });
    }
}

// The wait returns the index of the source that became ready; the other wait is cancelled and
// leaves nothing behind (a later item is still received).
TEST(WaitAny, ReturnsTheReadySourceAndCancelsTheOther) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<int>();
        WatchSender<int> value(0);
        auto watcher = value.subscribe();
        co_await set_soon(value, 5);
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

// The source form: the index of the source that became ready, the others left as they were,
// closed sources ready, a deadline ready once it has passed.
TEST(WaitAny, SourcesReportTheReadyOne) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_channel<int>();
        WatchSender<int> value(0);
        auto watcher = value.subscribe();
        auto [cancel, cancelled] = make_cancel_flag();
        co_await set_soon(value, 5);
        EXPECT_EQ(co_await wait_any(rx.when_ready(), watcher.when_unseen()), 1u);
        EXPECT_EQ(watcher.get_and_mark_seen(), 5);

        EXPECT_TRUE(tx.send(9));
        EXPECT_EQ(co_await wait_any(cancelled.when_cancelled(), rx.when_ready(), after(10s)), 1u);
        EXPECT_EQ(rx.try_recv(), std::optional<int>(9));

        cancel.cancel();
        EXPECT_EQ(co_await wait_any(rx.when_ready(), cancelled.when_cancelled()), 1u);

        const auto now = std::chrono::steady_clock::now();
        EXPECT_EQ(co_await wait_any(rx.when_ready(), deadline(now - 1s)), 1u);
        EXPECT_EQ(co_await wait_any(rx.when_ready(), watcher.when_unseen(), after(1ms)), 2u);
        EXPECT_EQ(rx.try_recv(), std::nullopt);  // the deadline took nothing

        { auto drop = std::move(tx); }
        EXPECT_EQ(co_await wait_any(after(10s), rx.when_ready()), 1u);
        { auto drop = std::move(value); }
        EXPECT_EQ(co_await wait_any(after(10s), watcher.when_unseen()), 1u);
        // A flag whose sender is gone without cancelling never becomes ready.
        auto [gone, never] = make_cancel_flag();
        { auto drop = std::move(gone); }
        EXPECT_EQ(co_await wait_any(never.when_cancelled(), after(1ms)), 1u);
    });
}

// Items sent from another thread while the receiver waits arrive all and in order, also when the
// receiver's waits are cut short by a timer again and again as the wakes come in.
TEST(WaitAny, WakesFromAnotherThreadLoseNothing) {
    for (bool cut_short : {false, true}) {
        SCOPED_TRACE(cut_short ? "waits cut short" : "waits run to the wake");
        run_async([cut_short]() -> asio::awaitable<void> {
            auto [tx, rx] = make_channel<int>();
            WatchSender<bool> stop(false);
            auto watcher = stop.subscribe();
            constexpr int kItems = 3000;
            std::atomic<int> taken{0};
            // Each item goes once the one before was taken, so most of them find the receiver
            // suspended and wake it from this thread.
            std::thread sender([tx = std::move(tx), &taken] {
                for (int i = 0; i < kItems; ++i) {
                    while (taken.load() < i)
                        std::this_thread::yield();
                    EXPECT_TRUE(tx.send(i));
                }
            });
            int next = 0;
            auto wait_once = [&]() -> asio::awaitable<void> {
                co_await wait_any(rx.when_ready(), watcher.when_unseen());
            };
            while (next < kItems) {
                if (cut_short)
                    (void)co_await with_timeout(wait_once(), std::chrono::microseconds(20));
                else
                    co_await wait_once();
                while (auto item = rx.try_recv()) {
                    EXPECT_EQ(*item, next);
                    taken.store(++next);
                }
            }
            sender.join();
            co_await wait_any(rx.when_ready(), watcher.when_unseen());  // closed: ready at once
            EXPECT_TRUE(rx.finished());
        });
    }
}

// A wait whose coroutine is destroyed while it waits (its io_context went away) leaves its
// sources: a later send or set reaches nothing that is gone.
TEST(WaitAny, DestroyedWaitLeavesItsSources) {
    auto [tx, rx] = make_channel<int>();
    WatchSender<int> value(0);
    auto watcher = value.subscribe();
    {
        asio::io_context ctx;
        bool started = false;
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                started = true;
                co_await wait_any(rx.when_ready(), watcher.when_unseen());
                ADD_FAILURE() << "the wait ended without a source being ready";
            },
            asio::detached);
        ctx.poll();
        EXPECT_TRUE(started);
    }
    EXPECT_TRUE(tx.send(1));
    value.set(2);
    EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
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
