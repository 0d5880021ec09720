#include "rt/watch.hpp"

#include "rt/race.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// Every set is a new version; a receiver sees a change made before it started waiting, once.
TEST(Watch, VersionsAreNotMissed) {
    run_async([]() -> asio::awaitable<void> {
        WatchSender<int> tx(1);
        auto rx = tx.subscribe();
        EXPECT_FALSE(rx.has_changed());
        tx.set(2);
        tx.set(3);
        EXPECT_EQ(tx.version(), 2u);
        EXPECT_TRUE(rx.has_changed());
        EXPECT_TRUE(co_await rx.changed());  // both sets came before the wait
        EXPECT_EQ(rx.get(), 3);
        EXPECT_FALSE((co_await with_timeout(rx.changed(), 20ms)).has_value());
        // Setting the same value again is still a change.
        tx.set(3);
        EXPECT_TRUE(co_await rx.changed());
    });
}

// A receiver waiting for a change is woken by a set from another task.
TEST(Watch, WaiterWokenBySet) {
    run_async([]() -> asio::awaitable<void> {
        WatchSender<std::string> tx("idle");
        auto rx = tx.subscribe();
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [&tx]() -> asio::awaitable<void> {
                co_await sleep(1ms);
                tx.set("busy");
            },
            asio::detached);
        EXPECT_TRUE(co_await rx.changed());
        EXPECT_EQ(rx.get(), "busy");
    });
}

// A dropped sender ends waits with "no further change"; an unseen version is still reported first.
TEST(Watch, SenderDropEndsWaits) {
    run_async([]() -> asio::awaitable<void> {
        auto tx = std::make_unique<WatchSender<int>>(0);
        auto rx = tx->subscribe();
        tx->set(5);
        tx.reset();
        EXPECT_FALSE(rx.sender_alive());
        EXPECT_TRUE(co_await rx.changed());
        EXPECT_EQ(rx.get(), 5);
        EXPECT_FALSE(co_await rx.changed());
    });
}

// wait_for returns the first value that satisfies the predicate, the current one included.
TEST(Watch, WaitForPredicate) {
    run_async([]() -> asio::awaitable<void> {
        WatchSender<int> tx(4);
        auto rx = tx.subscribe();
        EXPECT_EQ(co_await rx.wait_for([](const int& v) { return v % 2 == 0; }), 4);
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [&tx]() -> asio::awaitable<void> {
                for (int v : {5, 7, 9}) {
                    tx.modify([v](int& x) {
                        x = v;
                        return true;
                    });
                    co_await sleep(1ms);
                }
            },
            asio::detached);
        EXPECT_EQ(co_await rx.wait_for([](const int& v) { return v > 8; }), 9);
    });
}

}  // namespace
}  // namespace node::rt
