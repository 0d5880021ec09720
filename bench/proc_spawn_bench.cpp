// Starting a child through the process wrapper and collecting its output, beside the floor of a
// bare posix_spawn and waitpid of /bin/true. The "vs_bare_spawn" counter is the ratio of the two
// times: the wrapper's own cost is what lies above the floor.

#include "fakes/fake_engine.hpp"
#include "proc/collect.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace asio = boost::asio;

namespace {

void spawn_true_once() {
    pid_t pid = 0;
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0)
        std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Nanoseconds of one bare spawn and wait, measured once per program run.
double bare_spawn_ns() {
    static const double ns = [] {
        constexpr int rounds = 200;
        for (int i = 0; i < 10; ++i)
            spawn_true_once();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            spawn_true_once();
        auto spent = std::chrono::steady_clock::now() - start;
        return std::chrono::duration<double, std::nano>(spent).count() / rounds;
    }();
    return ns;
}

void collect_once(asio::io_context& ctx, const node::proc::Command& command, std::size_t& bytes) {
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto out = co_await node::proc::run_collect(command);
            if (!out.ok() || !out->status.success())
                std::abort();
            bytes += out->out.size();
        },
        asio::detached);
    ctx.restart();
    ctx.run();
}

void report(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    double per_run = std::chrono::duration<double, std::nano>(spent).count() /
                     static_cast<double>(state.iterations());
    state.counters["vs_bare_spawn"] = per_run / bare_spawn_ns();
}

void BM_BareSpawnTrue(benchmark::State& state) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        spawn_true_once();
    report(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMicrosecond);

void BM_CollectTrue(benchmark::State& state) {
    asio::io_context ctx;
    node::proc::Command command;
    command.program = "/bin/true";
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        collect_once(ctx, command, bytes);
    report(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_CollectTrue)->Unit(benchmark::kMicrosecond);

// The stand-in engine printing its version and a 64 KiB status document.
void BM_CollectStandInEngine(benchmark::State& state) {
    node::test::FakeEngine engine(R"([{"when": ["--version"], "do": [
        {"stdout": "quor.vane 9.9.9\n"},
        {"fill": {"stream": "stdout", "count": 1024,
                  "text": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}}]}])");
    asio::io_context ctx;
    node::proc::Command command;
    command.program = node::test::fake_engine_path();
    command.args.push_back("--version");
    command.env = engine.env();
    command.env.pop_back();  // no call log: the bench measures spawning, not log appends
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        collect_once(ctx, command, bytes);
    report(state, std::chrono::steady_clock::now() - start);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CollectStandInEngine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
