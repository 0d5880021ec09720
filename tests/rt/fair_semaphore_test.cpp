#include "rt/fair_semaphore.hpp"

#include "rt/time.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// Lets the other tasks of the test's io_context run until `done` holds (the test's own deadline
// ends a wait that never gets there).
asio::awaitable<void> until(const std::function<bool()>& done) {
    while (!done())
        co_await sleep(1ms);
}

// Waiters are served in the order in which they began to wait, and a release hands the permit to
// the first of them at once: neither a free permit nor a try_acquire shows up in between.
TEST(FairSemaphore, FifoOrderWithStraightHandOff) {
    run_async([]() -> asio::awaitable<void> {
        FairSemaphore sem(1);
        auto held = sem.try_acquire();
        EXPECT_TRUE(held.has_value());
        auto ex = co_await asio::this_coro::executor;
        std::vector<int> order;
        for (int id : {1, 2, 3}) {
            asio::co_spawn(
                ex,
                [&sem, &order, id]() -> asio::awaitable<void> {
                    auto permit = co_await sem.acquire();
                    order.push_back(id);
                    co_await sleep(1ms);  // holds it across a suspension
                },
                asio::detached);
        }
        co_await until([&] { return sem.waiting() == 3; });
        EXPECT_FALSE(sem.try_acquire().has_value());

        held->release();
        held->release();  // a second release gives nothing back
        EXPECT_EQ(sem.available(), 0u);
        EXPECT_EQ(sem.waiting(), 2u);
        EXPECT_FALSE(sem.try_acquire().has_value());

        co_await until([&] { return order.size() == 3 && sem.available() == 1; });
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        EXPECT_TRUE(sem.try_acquire().has_value());
    });
}

// A cancelled waiter never takes the permit with it: cancelled while queued it leaves the queue;
// cancelled after the permit was handed to it, it passes the permit on to the next waiter.
TEST(FairSemaphore, CancelledWaiterLosesNoPermit) {
    for (bool after_hand_off : {false, true}) {
        SCOPED_TRACE(after_hand_off ? "cancelled after the hand-off" : "cancelled while queued");
        run_async([after_hand_off]() -> asio::awaitable<void> {
            FairSemaphore sem(1);
            auto held = sem.try_acquire();
            auto ex = co_await asio::this_coro::executor;
            asio::cancellation_signal signal;
            bool first_aborted = false;
            bool first_got = false;
            bool second_got = false;
            asio::co_spawn(
                ex,
                [&]() -> asio::awaitable<void> {
                    try {
                        auto permit = co_await sem.acquire();
                        first_got = true;
                    } catch (const boost::system::system_error& e) {
                        first_aborted = e.code() == asio::error::operation_aborted;
                    }
                },
                asio::bind_cancellation_slot(signal.slot(), asio::detached));
            co_await until([&] { return sem.waiting() == 1; });
            asio::co_spawn(
                ex,
                [&]() -> asio::awaitable<void> {
                    auto permit = co_await sem.acquire();
                    second_got = true;
                },
                asio::detached);
            co_await until([&] { return sem.waiting() == 2; });

            if (after_hand_off) {
                held->release();  // the first waiter has it now, but has not run yet
                signal.emit(asio::cancellation_type::terminal);
            } else {
                signal.emit(asio::cancellation_type::terminal);
                co_await until([&] { return first_aborted; });
                EXPECT_EQ(sem.waiting(), 1u);
                held->release();
            }
            co_await until([&] { return second_got && sem.available() == 1; });
            EXPECT_TRUE(first_aborted);
            EXPECT_FALSE(first_got);
        });
    }
}

// Waiters that leave from anywhere in the queue (its front, its back, its middle) take exactly
// themselves out: the others keep their order and get the permits.
TEST(FairSemaphore, WaitersLeavingFromAnyPlaceKeepTheOthersInOrder) {
    struct Case {
        const char* name;
        std::vector<int> leaving;  // in the order they are cancelled
        std::vector<int> served;
    };
    const std::vector<Case> cases = {
        {"newest first", {4, 3}, {0, 1, 2}},    {"oldest first", {0, 1}, {2, 3, 4}},
        {"from the middle", {2, 1}, {0, 3, 4}}, {"every other", {3, 1}, {0, 2, 4}},
        {"all", {0, 4, 2, 1, 3}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_async([&c]() -> asio::awaitable<void> {
            FairSemaphore sem(1);
            auto held = sem.try_acquire();
            auto ex = co_await asio::this_coro::executor;
            constexpr int kWaiters = 5;
            std::vector<asio::cancellation_signal> signals(kWaiters);
            std::vector<int> served;
            int aborted = 0;
            for (int id = 0; id < kWaiters; ++id) {
                asio::co_spawn(
                    ex,
                    [&, id]() -> asio::awaitable<void> {
                        try {
                            auto permit = co_await sem.acquire();
                            served.push_back(id);
                        } catch (const boost::system::system_error&) {
                            ++aborted;
                        }
                    },
                    asio::bind_cancellation_slot(signals[id].slot(), asio::detached));
                co_await until([&] { return sem.waiting() == static_cast<std::size_t>(id + 1); });
            }
            for (int id : c.leaving)
                signals[id].emit(asio::cancellation_type::terminal);
            co_await until([&] { return aborted == static_cast<int>(c.leaving.size()); });
            EXPECT_EQ(sem.waiting(), kWaiters - c.leaving.size());
            held->release();
            co_await until([&] { return sem.available() == 1; });
            EXPECT_EQ(served, c.served);
            EXPECT_EQ(sem.waiting(), 0u);
        });
    }
}

// A waiter whose coroutine is destroyed (its io_context went away) after it was handed the permit
// passes the permit on to a waiter of another io_context.
TEST(FairSemaphore, DestroyedWaiterPassesPermitOn) {
    FairSemaphore sem(1);
    auto held = sem.try_acquire();
    bool doomed_got = false;
    auto doomed = std::make_unique<asio::io_context>();
    asio::co_spawn(
        *doomed,
        [&]() -> asio::awaitable<void> {
            auto permit = co_await sem.acquire();
            doomed_got = true;
        },
        asio::detached);
    doomed->poll();
    ASSERT_EQ(sem.waiting(), 1u);

    asio::io_context ctx;
    bool next_got = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto permit = co_await sem.acquire();
            next_got = true;
        },
        asio::detached);
    ctx.poll();
    ASSERT_EQ(sem.waiting(), 2u);

    held->release();
    doomed.reset();
    ctx.run_for(10s);
    EXPECT_FALSE(doomed_got);
    EXPECT_TRUE(next_got);
    EXPECT_EQ(sem.available(), 1u);
}

// A release from a foreign thread (the desktop's main thread) resumes the waiter on its own
// runtime thread, never inline on the releasing one.
TEST(FairSemaphore, ReleaseFromAnotherThreadResumesOnWaitersThread) {
    FairSemaphore sem(1);
    auto held = sem.try_acquire();
    asio::io_context ctx;
    auto guard = asio::make_work_guard(ctx);
    std::atomic<bool> got{false};
    std::thread::id resumed_on;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto permit = co_await sem.acquire();
            resumed_on = std::this_thread::get_id();
            got = true;
            guard.reset();
        },
        asio::detached);
    std::thread runtime([&] { ctx.run_for(10s); });
    const auto runtime_id = runtime.get_id();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sem.waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    held->release();
    runtime.join();
    ASSERT_TRUE(got.load());
    EXPECT_EQ(resumed_on, runtime_id);
}

}  // namespace
}  // namespace node::rt
