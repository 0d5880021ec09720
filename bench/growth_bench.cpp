// Costs that should grow in step with the work, each measured at two sizes ten times apart:
// - the installed models of an engine model list (rows parsed, de-duplicated by id, their ids
//   taken), per row, for 3,000 and 30,000 rows;
// - lines of 16 bytes read one by one from a child's output pipe, per line, when 400 and when
//   4,000 of them are waiting in the pipe at once (one read takes them all in);
// - a graph worker's standard error read to its end, per KiB, for 1 MiB and 10 MiB, with the
//   most heap memory it held while doing so ("held_KiB_small", "held_KiB_large").
// "large_vs_small" is the time per item at the larger size over that at the smaller: 1 when an
// item costs the same however many came before it in the same piece of work.

#include "graph/worker.hpp"
#include "proc/pipe.hpp"
#include "quorvane/inventory_parse.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <malloc.h>
#include <unistd.h>

namespace asio = boost::asio;

// Heap bytes in use and their high-water mark, counted by the program's own operator new while
// `g_heap_counting` is set (only around the standard-error reads: counting costs time of its own).
namespace {
std::atomic<bool> g_heap_counting{false};
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    if (g_heap_counting.load(std::memory_order_relaxed)) {
        auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
        std::int64_t now = g_heap_now.fetch_add(bytes) + bytes;
        std::int64_t peak = g_heap_peak.load();
        while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void counted_free(void* p) {
    if (p == nullptr)
        return;
    if (g_heap_counting.load(std::memory_order_relaxed))
        g_heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Runs `work(size)` ten times and `work(10 * size)` once per iteration and reports the time per
// item at each size and their ratio.
template <typename Work>
void growth_row(benchmark::State& state, std::size_t small, Work work) {
    const std::size_t large = 10 * small;
    // Once untimed first, so that the allocator's first growth to the larger size is not counted
    // against it.
    work(small);
    work(large);
    double small_ns = 0;
    double large_ns = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < 10; ++i)
            work(small);
        small_ns += ns_since(start);
        start = Clock::now();
        work(large);
        large_ns += ns_since(start);
    }
    const double items = static_cast<double>(state.iterations()) * static_cast<double>(large);
    state.counters["ns_per_item_small"] = small_ns / items;
    state.counters["ns_per_item_large"] = large_ns / items;
    state.counters["large_vs_small"] = large_ns / small_ns;
}

// A model list of `rows` rows in both of the engine's shapes; every tenth row repeats an id
// listed before it.
std::string model_list(std::size_t rows) {
    std::string text = "ID Category Status\n";
    for (std::size_t i = 0; i < rows; ++i) {
        std::size_t id = i % 10 == 9 ? i / 2 : i;
        if (id % 2 == 0)
            text += "image-model-" + std::to_string(id) + " image installed 3GB\n";
        else
            text += "- text-chat-model-" + std::to_string(id) + "\n";
    }
    return text;
}

void BM_InventoryRows(benchmark::State& state) {
    const std::size_t small = 3000;
    const std::string small_text = model_list(small);
    const std::string large_text = model_list(10 * small);
    growth_row(state, small, [&](std::size_t rows) {
        auto models =
            node::quorvane::parse_model_list_inventory(rows == small ? small_text : large_text);
        auto ids = node::quorvane::installed_model_ids(models);
        benchmark::DoNotOptimize(ids.data());
    });
}
BENCHMARK(BM_InventoryRows)->Iterations(20)->Unit(benchmark::kMillisecond);

// One pipe, kept across the whole benchmark; each piece of work writes `lines` lines into it and
// reads them back, all of them in the pipe before the first is read.
void BM_PipeReadLine(benchmark::State& state) {
    constexpr std::size_t line_bytes = 16;
    int fds[2];
    if (::pipe(fds) != 0)
        std::abort();
    asio::io_context ioc;
    node::proc::OutputPipe pipe(ioc.get_executor(), fds[0]);
    const std::string line(line_bytes - 1, 'x');
    std::string block;
    for (std::size_t i = 0; i < 4000; ++i)
        block += line + "\n";
    growth_row(state, 400, [&](std::size_t lines) {
        std::size_t bytes = lines * line_bytes;
        if (::write(fds[1], block.data(), bytes) != static_cast<ssize_t>(bytes))
            std::abort();
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                for (std::size_t i = 0; i < lines; ++i) {
                    auto got = co_await pipe.read_line();
                    if (!got.ok() || !*got || (*got)->size() != line_bytes - 1)
                        std::abort();
                }
            },
            asio::detached);
        ioc.restart();
        ioc.run();
    });
    ::close(fds[1]);
}
BENCHMARK(BM_PipeReadLine)->Iterations(200)->Unit(benchmark::kMillisecond);

// A writer thread puts `kib` KiB of text into a pipe while the standard-error reader of a graph
// run reads it to its end.
void BM_GraphWorkerStderr(benchmark::State& state) {
    const std::string kib_text = [] {
        std::string text;
        while (text.size() < 1024)
            text += "diagnostic line of the worker\n";
        text.resize(1023);
        return text + "\n";
    }();
    std::size_t held_small = 0;
    std::size_t held_large = 0;
    growth_row(state, 1024, [&](std::size_t kib) {
        int fds[2];
        if (::pipe(fds) != 0)
            std::abort();
        asio::io_context ioc;
        g_heap_now.store(0);
        g_heap_peak.store(0);
        g_heap_counting.store(true);
        std::thread writer([&] {
            for (std::size_t i = 0; i < kib; ++i) {
                if (::write(fds[1], kib_text.data(), kib_text.size()) !=
                    static_cast<ssize_t>(kib_text.size()))
                    std::abort();
            }
            ::close(fds[1]);
        });
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                node::proc::OutputPipe pipe(ioc.get_executor(), fds[0]);
                auto text = co_await node::graph::read_worker_stderr(std::move(pipe));
                if (!text.ok())
                    std::abort();
            },
            asio::detached);
        ioc.run();
        writer.join();
        g_heap_counting.store(false);
        auto held = static_cast<std::size_t>(g_heap_peak.load() / 1024);
        (kib == 1024 ? held_small : held_large) = held;
    });
    state.counters["held_KiB_small"] = static_cast<double>(held_small);
    state.counters["held_KiB_large"] = static_cast<double>(held_large);
}
BENCHMARK(BM_GraphWorkerStderr)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
