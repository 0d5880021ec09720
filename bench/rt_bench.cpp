// Costs of the runtime's primitives that must grow with the work and no faster:
// - waiters that leave the fair semaphore without a permit (cancelled, newest first, the order
//   that hits a queue searched from the front hardest), in time per waiter at two queue lengths
//   ten times apart; `leave_large_vs_small` is the larger queue's time per waiter over the
//   smaller one's (goal: at most 1.5).

#include "rt/fair_semaphore.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace asio = boost::asio;

namespace {

// Seconds for `count` queued waiters to leave, newest first.
double leave_seconds(std::size_t count) {
    asio::io_context ioc;
    node::rt::FairSemaphore sem(0);
    std::vector<asio::cancellation_signal> signals(count);
    std::size_t left = 0;
    for (std::size_t i = 0; i < count; ++i) {
        asio::co_spawn(
            ioc,
            [&sem, &left]() -> asio::awaitable<void> {
                try {
                    (void)co_await sem.acquire();
                } catch (const boost::system::system_error&) {
                    ++left;
                }
            },
            asio::bind_cancellation_slot(signals[i].slot(), asio::detached));
    }
    ioc.poll();
    if (sem.waiting() != count)
        std::abort();
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = count; i-- > 0;)
        signals[i].emit(asio::cancellation_type::terminal);
    ioc.poll();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (left != count || sem.waiting() != 0)
        std::abort();
    return seconds;
}

void BM_FairSemaphoreLeave(benchmark::State& state) {
    constexpr std::size_t small = 10000;
    constexpr std::size_t large = 100000;
    double small_s = 0;
    double large_s = 0;
    for (auto _ : state) {
        small_s += leave_seconds(small);
        large_s += leave_seconds(large);
    }
    const double runs = static_cast<double>(state.iterations());
    const double small_us = 1e6 * small_s / runs / small;
    const double large_us = 1e6 * large_s / runs / large;
    state.counters["leave_us_per_waiter_10k"] = small_us;
    state.counters["leave_us_per_waiter_100k"] = large_us;
    state.counters["leave_large_vs_small"] = large_us / small_us;
}
BENCHMARK(BM_FairSemaphoreLeave)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
