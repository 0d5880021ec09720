#include "rt/bounded_channel.hpp"

#include "rt/race.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// An offer tells a full queue from a closed one; taking an item makes room again.
TEST(BoundedChannel, OfferTellsFullFromClosed) {
    auto [tx, rx] = make_bounded_channel<int>(2);
    EXPECT_EQ(tx.offer(1), Offer::sent);
    EXPECT_EQ(tx.offer(2), Offer::sent);
    EXPECT_EQ(tx.offer(3), Offer::full);
    EXPECT_EQ(rx.size(), 2u);
    EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
    EXPECT_EQ(tx.offer(4), Offer::sent);
    tx.close();
    EXPECT_EQ(tx.offer(5), Offer::closed);
    auto other = tx;
    EXPECT_EQ(other.offer(6), Offer::closed) << "a close by one sender holds for every sender";
}

// Closing keeps what is queued: the receiver still gets it, in order, then end of stream. This
// holds for an explicit close and for the drop of the last sender alike.
TEST(BoundedChannel, CloseKeepsBufferedItems) {
    for (bool explicit_close : {true, false}) {
        run_async([explicit_close]() -> asio::awaitable<void> {
            auto [tx, rx] = make_bounded_channel<std::string>(4);
            EXPECT_EQ(tx.offer("a"), Offer::sent);
            EXPECT_EQ(tx.offer("b"), Offer::sent);
            if (explicit_close) {
                tx.close();
            } else {
                auto drop = std::move(tx);
            }
            EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("a"));
            EXPECT_FALSE(rx.finished());
            EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("b"));
            EXPECT_TRUE(rx.finished());
            EXPECT_EQ(co_await rx.recv(), std::nullopt);
        });
    }
}

// A gone receiver closes the channel for senders, also for one that waits for room.
TEST(BoundedChannel, DroppedReceiverClosesForSenders) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_bounded_channel<int>(1);
        EXPECT_EQ(tx.offer(1), Offer::sent);
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                co_await sleep(1ms);
                rx.close();
            },
            asio::detached);
        EXPECT_FALSE(co_await tx.send(2));
        EXPECT_EQ(tx.offer(3), Offer::closed);
    });
}

// A sender that waits for room gets it when the receiver takes an item; order is kept.
TEST(BoundedChannel, WaitingSenderResumesWhenRoomIsMade) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_bounded_channel<int>(1);
        EXPECT_EQ(tx.offer(1), Offer::sent);
        auto ex = co_await asio::this_coro::executor;
        bool second_sent = false;
        asio::co_spawn(
            ex,
            [tx, &second_sent]() -> asio::awaitable<void> { second_sent = co_await tx.send(2); },
            asio::detached);
        co_await sleep(1ms);
        EXPECT_FALSE(second_sent);
        EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
        EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));
        EXPECT_TRUE(second_sent);
        EXPECT_FALSE((co_await with_timeout(rx.recv(), 10ms)).has_value());
    });
}

}  // namespace
}  // namespace node::rt
