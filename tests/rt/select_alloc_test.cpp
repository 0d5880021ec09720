// The wait on several sources allocates nothing per wait once the runtime's caches are warm: a
// wake, a registration and a loser's leaving all happen in the waiting coroutine's own frame.

#include "rt/select.hpp"

#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counts the allocations of the thread that asked for counting; every other allocation passes.
thread_local bool counting = false;
std::atomic<long> allocations{0};

}  // namespace

// Kept out of line: g++ takes the malloc/free pair for a mismatch where it inlines them.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (counting)
        allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

// Two tasks hand a turn back and forth, each waiting on its own change and a stop that never
// comes; every wait suspends, is woken and leaves its other source.
TEST(WaitAnyCost, SuspendedWaitsAllocateNothing) {
    run_async([]() -> asio::awaitable<void> {
        WatchSender<int> ping(0);
        WatchSender<int> pong(0);
        WatchSender<bool> stop(false);
        auto ping_seen = ping.subscribe();
        auto pong_seen = pong.subscribe();
        auto stop_for_echo = stop.subscribe();
        auto stop_for_main = stop.subscribe();
        bool echo_done = false;
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [&]() -> asio::awaitable<void> {
                for (;;) {
                    co_await wait_any(ping_seen.when_unseen(), stop_for_echo.when_unseen());
                    if (stop_for_echo.has_changed())
                        break;
                    pong.set(ping_seen.get_and_mark_seen());
                }
                echo_done = true;
            },
            asio::detached);
        auto round = [&](int i) -> asio::awaitable<void> {
            ping.set(i);
            co_await wait_any(pong_seen.when_unseen(), stop_for_main.when_unseen());
            EXPECT_EQ(pong_seen.get_and_mark_seen(), i);
        };
        for (int i = 1; i <= 50; ++i)
            co_await round(i);  // warms the caches
        counting = true;
        const long before = allocations.load();
        for (int i = 51; i <= 1050; ++i)
            co_await round(i);
        const long during = allocations.load() - before;
        counting = false;
        EXPECT_EQ(during, 0) << "allocations in 1000 rounds";
        stop.set(true);
        while (!echo_done)
            co_await sleep(std::chrono::milliseconds(1));
    });
}

}  // namespace
}  // namespace node::rt
