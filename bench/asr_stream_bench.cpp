// The live audio path: frames of 640 bytes (20 ms of audio) handed to a session's registry the way
// the read loop hands them over, each followed by one turn of the loop, in which the audio writer
// writes the frame to the stand-in engine's input while the engine reads as fast as it can.
// Reported: the time of that hand-over and turn per frame (p50, p99, max; the goal is a p99 below
// 1 ms) and the node's processor time per second of live audio. The engine's final event proves
// that every byte arrived.

#include "asr_stream/live_asr_sessions.hpp"
#include "bench_util.hpp"
#include "core/json_reader.hpp"
#include "fakes/fake_engine.hpp"
#include "rt/channel.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace asio = boost::asio;
namespace live = node::asr_stream;
using Clock = std::chrono::steady_clock;

namespace {

using node::bench::audio_frame;
using node::bench::cpu_seconds;
using node::bench::frame_payload;

const std::string session_id = "0123abcd-4567-89ef-aaaa-0123456789ab";

void run_until(asio::io_context& ioc, const std::function<bool()>& done) {
    auto until = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < until) {
        ioc.restart();
        ioc.run_one_for(std::chrono::milliseconds(10));
    }
    if (!done())
        std::abort();
}

void BM_LiveFeedToEngine(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    node::test::FakeEngine engine(
        R"([{"when": [], "do": [{"event": {"protocol":1,"type":"ready","sampleRate":16000,)"
        R"("inputFormat":"pcm-s16le"}}, {"stream_stdin": {}}]}])");
    engine.export_env();
    live::LiveOptions options;
    options.engine_env = node::quorvane::EngineEnvironment{};
    options.engine_env.quorvane_bin = node::test::fake_engine_path();
    options.engine_env.system_paths.clear();

    std::vector<double> latencies_us;
    double cpu = 0;
    double audio_seconds = 0;
    for (auto _ : state) {
        asio::io_context ioc;
        node::work_gate::DeviceWorkGate gate;
        auto [outgoing, relay] = node::rt::make_channel<std::string>();
        auto registry = std::make_shared<live::LiveAsrSessions>(gate, outgoing, options);
        std::vector<std::string> received;
        auto take = [&] {
            while (auto frame = relay.try_recv())
                received.push_back(std::move(*frame));
        };
        bool started = false;
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                node::protocol::server::AsrStreamStart start{session_id, 1, 16000, "pcm-s16le", {}};
                co_await registry->start(start);
                started = true;
            },
            asio::detached);
        run_until(ioc, [&] {
            take();
            return started && !received.empty();
        });

        std::vector<std::string> input;
        for (std::uint32_t seq = 1; seq <= frames; ++seq)
            input.push_back(audio_frame(session_id, seq));
        double cpu_before = cpu_seconds();
        for (auto& frame : input) {
            auto began = Clock::now();
            asio::co_spawn(ioc, registry->feed_binary(std::move(frame)), asio::detached);
            ioc.restart();
            ioc.poll();
            latencies_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        }
        asio::co_spawn(ioc, registry->stop(session_id, node::run_context::LiveStop::Stop),
                       asio::detached);
        run_until(ioc, [&] {
            take();
            return !received.empty() && received.back().find("\"final\"") != std::string::npos;
        });
        cpu += cpu_seconds() - cpu_before;
        audio_seconds += frames * 0.02;
        auto last = node::core::json::parse_value(received.back());
        if (!last.ok() ||
            last->find("event")->find("bytes")->as_u64() != std::uint64_t(frames) * frame_payload)
            std::abort();
        run_until(ioc, [&] { return !gate.current().busy; });
    }
    std::sort(latencies_us.begin(), latencies_us.end());
    auto at = [&](double q) {
        return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies_us.back();
    state.counters["cpu_ms_per_audio_s"] = 1000 * cpu / audio_seconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(latencies_us.size()));
}
BENCHMARK(BM_LiveFeedToEngine)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
