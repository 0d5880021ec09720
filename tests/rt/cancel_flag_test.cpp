#include "rt/cancel_flag.hpp"

#include "rt/race.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// A cancel set before or during the wait completes it; the flag never goes back.
TEST(CancelFlag, CancelCompletesWaits) {
    run_async([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_cancel_flag();
        EXPECT_FALSE(rx.is_cancelled());
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [&tx]() -> asio::awaitable<void> {
                co_await sleep(1ms);
                tx.cancel();
            },
            asio::detached);
        co_await rx.cancelled();
        EXPECT_TRUE(rx.is_cancelled());
        tx.cancel();
        EXPECT_TRUE(rx.is_cancelled());
        co_await rx.cancelled();  // already set: returns at once
    });
}

// A sender dropped without cancelling is "never cancelled": not a cancel, and a wait racing it
// against other work does not hang.
TEST(CancelFlag, DroppedSenderIsNeverCancelled) {
    run_async([]() -> asio::awaitable<void> {
        std::optional<CancelSender> tx(std::in_place);
        auto rx = tx->subscribe();
        tx.reset();
        EXPECT_FALSE(rx.is_cancelled());
        EXPECT_FALSE(rx.may_still_cancel());
        EXPECT_FALSE(co_await with_timeout(rx.cancelled(), 20ms));
        EXPECT_FALSE(rx.is_cancelled());
    });
}

// A sender dropped while a task waits leaves the wait pending: the other side of the race wins.
TEST(CancelFlag, DropDuringWaitDoesNotWake) {
    run_async([]() -> asio::awaitable<void> {
        auto tx = std::make_unique<CancelSender>();
        auto rx = tx->subscribe();
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(
            ex,
            [&tx]() -> asio::awaitable<void> {
                co_await sleep(1ms);
                tx.reset();
            },
            asio::detached);
        EXPECT_FALSE(co_await with_timeout(rx.cancelled(), 30ms));
        // A default receiver has no sender at all and behaves the same.
        CancelReceiver none;
        EXPECT_FALSE(co_await with_timeout(none.cancelled(), 1ms));
    });
}

}  // namespace
}  // namespace node::rt
