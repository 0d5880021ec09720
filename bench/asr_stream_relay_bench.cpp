// The live audio path through a real relay connection: the fake relay on loopback sends 10,000
// frames of 640 bytes, one every 200 microseconds (well within what the path carries, so the
// figure is latency and not queueing), and the stand-in engine notes when each of its reads
// returned. A frame's latency runs from the moment the fake relay was handed the frame to the
// moment the engine's read that completed its bytes returned: the fake relay's write, loopback,
// the node's read loop, the registry, the audio writer and the pipe. Reported as p50, p99 and max
// (the goal is a p99 below 1 ms), with the node's processor time per second of live audio.
//
// In the same run the same frames go through a bare forwarder: a Beast client that reads each
// frame from the fake relay and writes its audio bytes to the stand-in engine's input pipe, with
// nothing in between. One run's p99 swings widely with the machine's other work, so the figures
// come from several runs, each the node's and then the forwarder's: `p99_vs_forwarder` is the
// median of the runs' ratios of the node's p99 over the forwarder's (goal: at most 1.2), with the
// smallest and largest beside it; `p50_vs_forwarder` is the ratio of the medians over all runs'
// frames. The p99 figures are the medians of the runs' p99; p50 and max are over all frames.
//
// Mind that the fake relay leaves Nagle's algorithm on for its socket: its small frames then wait
// for the acknowledgement of the one before, which puts milliseconds on every frame that the node
// never sees. The figure is only the node's own once the fake relay sends with TCP_NODELAY.

#include "agent/connection.hpp"
#include "asr_stream/live_asr_sessions.hpp"
#include "bench_util.hpp"
#include "core/json_reader.hpp"
#include "fakes/fake_engine.hpp"
#include "fakes/fake_relay.hpp"
#include "proc/child.hpp"
#include "rt/time.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folder.hpp"
#include "support/test_app.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using node::bench::audio_frame;
using node::bench::cpu_seconds;
using node::bench::frame_payload;

const std::string session_id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

bool relay_has(const node::fakes::FakeRelay& relay, std::string_view word) {
    for (const auto& text : relay.received())
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

asio::awaitable<void> wait_for(const node::fakes::FakeRelay& relay, std::string_view word) {
    auto until = Clock::now() + 30s;
    while (!relay_has(relay, word)) {
        if (Clock::now() > until)
            std::abort();
        co_await node::rt::sleep(1ms);
    }
}

std::string engine_scenario(const std::string& read_log) {
    return R"([{"when": [], "do": [{"event": {"protocol":1,"type":"ready","sampleRate":16000,)"
           R"("inputFormat":"pcm-s16le"}}, {"stream_stdin": {"read_log": ")" +
           read_log + R"("}}]}])";
}

// Each frame arrived with the first read whose running total covers its last byte.
void add_latencies(const std::string& read_log, const std::vector<Clock::time_point>& sent_at,
                   std::vector<double>& latencies_us) {
    std::ifstream in(read_log);
    long long ns = 0;
    std::uint64_t total = 0;
    std::size_t frame = 0;
    while (in >> ns >> total) {
        auto read_at = Clock::time_point(std::chrono::nanoseconds(ns));
        while (frame < sent_at.size() && (frame + 1) * frame_payload <= total) {
            latencies_us.push_back(
                std::chrono::duration<double, std::micro>(read_at - sent_at[frame]).count());
            ++frame;
        }
    }
    if (frame != sent_at.size())
        std::abort();
}

double percentile(std::vector<double>& values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * (values.size() - 1))];
}

double median(std::vector<double> values) {
    return percentile(values, 0.50);
}

// Sends `frames` audio frames, one every 200 microseconds, noting when each was handed over.
asio::awaitable<void> send_frames(node::fakes::FakeRelay& relay, std::uint32_t frames,
                                  std::vector<Clock::time_point>& sent_at) {
    auto next = Clock::now();
    for (std::uint32_t seq = 1; seq <= frames; ++seq) {
        std::string frame = audio_frame(session_id, seq);
        sent_at.push_back(Clock::now());
        relay.send_binary(std::move(frame));
        next += 200us;
        co_await node::rt::sleep_until(next);
    }
}

// The bare forwarder's run: the stand-in engine started directly with its input piped, a Beast
// client on the fake relay, every binary frame's audio bytes written to the pipe as it comes.
void forward_bare(std::uint32_t frames, const std::string& read_log,
                  std::vector<double>& latencies_us) {
    namespace beast = boost::beast;
    node::test::FakeEngine engine(engine_scenario(read_log));
    asio::io_context ioc;
    node::fakes::FakeRelay relay(ioc);
    node::proc::Command command(node::test::fake_engine_path(), {"transcribe-stream"});
    command.env = engine.env();
    command.stdin_mode = node::proc::Stdio::pipe;
    command.stdout_mode = node::proc::Stdio::null;
    command.stderr_mode = node::proc::Stdio::null;
    auto child = node::proc::Child::spawn(ioc.get_executor(), command);
    if (!child)
        std::abort();
    std::vector<Clock::time_point> sent_at;
    bool done = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            auto input = child->take_stdin();
            beast::websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
            asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), relay.port());
            co_await beast::get_lowest_layer(ws).async_connect(endpoint, asio::use_awaitable);
            co_await ws.async_handshake("127.0.0.1", "/ws/agent", asio::use_awaitable);
            beast::flat_buffer buffer;
            const std::size_t header = 4 + session_id.size() + 4;
            for (std::uint32_t seq = 1; seq <= frames; ++seq) {
                co_await ws.async_read(buffer, asio::use_awaitable);
                auto bytes = buffer.cdata();
                std::string_view frame(static_cast<const char*>(bytes.data()), bytes.size());
                if (!(co_await input->write_all(frame.substr(header))).ok())
                    std::abort();
                buffer.consume(buffer.size());
            }
            input->close();
            (void)co_await child->wait();
            done = true;
        },
        asio::detached);
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            if (!co_await relay.wait_connections(1, 10s))
                std::abort();
            co_await send_frames(relay, frames, sent_at);
        },
        asio::detached);
    auto until = Clock::now() + 120s;
    while (!done && Clock::now() < until)
        ioc.run_one_for(100ms);
    if (!done)
        std::abort();
    add_latencies(read_log, sent_at, latencies_us);
}

void BM_RelayFrameToEngine(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    node::testing::TempFolder folder;
    std::string read_log = (folder.path() / "reads.log").string();
    std::vector<double> forwarder_us;
    node::test::FakeEngine engine(engine_scenario(read_log));
    engine.export_env();
    auto sink = std::make_shared<node::testing::RecordingSink>();
    auto app = node::testing::test_app(folder.path(), sink);
    app->engine_env.quorvane_bin = node::test::fake_engine_path();
    app->live_sessions = node::asr_stream::live_registry_factory(
        node::asr_stream::live_options(*app, app->engine_env));

    std::vector<double> latencies_us;
    std::vector<double> p99s, forwarder_p99s, ratios;  // one of each per run
    double cpu = 0;
    double audio_seconds = 0;
    for (auto _ : state) {
        asio::io_context ioc;
        node::fakes::FakeRelay relay(ioc);
        node::agent::NodeConfig config;
        config.relay_url = relay.url("/ws/agent");
        config.token_path = node::testing::signed_in(folder.path());
        config.device_name = "bench";
        node::work_gate::DeviceWorkGate gate;
        node::rt::WatchSender<bool> stop(false);
        bool served = false;
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                (void)co_await node::agent::connect_and_serve(app, config, "device-1", gate,
                                                              stop.subscribe());
                served = true;
            },
            asio::detached);

        std::vector<Clock::time_point> sent_at;
        double cpu_before = 0;
        bool done = false;
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                if (!co_await relay.wait_received(1, 10s))
                    std::abort();
                relay.send_text(
                    R"({"type":"asr_stream_start","session_id":")" + session_id +
                    R"(","protocol":1,"sample_rate":16000,"input_format":"pcm-s16le"})");
                co_await wait_for(relay, "\"ready\"");
                cpu_before = cpu_seconds();
                co_await send_frames(relay, frames, sent_at);
                relay.send_text(R"({"type":"asr_stream_stop","session_id":")" + session_id +
                                R"("})");
                co_await wait_for(relay, "\"end_of_input\"");
                cpu += cpu_seconds() - cpu_before;
                relay.close();
                done = true;
            },
            asio::detached);
        auto until = Clock::now() + 120s;
        while ((!done || !served) && Clock::now() < until)
            ioc.run_one_for(100ms);
        if (!done || !served)
            std::abort();
        audio_seconds += frames * 0.02;

        std::vector<double> run_us;
        std::vector<double> run_forwarder_us;
        add_latencies(read_log, sent_at, run_us);
        forward_bare(frames, (folder.path() / "bare-reads.log").string(), run_forwarder_us);
        const double p99 = percentile(run_us, 0.99);
        const double forwarder_p99 = percentile(run_forwarder_us, 0.99);
        p99s.push_back(p99);
        forwarder_p99s.push_back(forwarder_p99);
        ratios.push_back(p99 / forwarder_p99);
        latencies_us.insert(latencies_us.end(), run_us.begin(), run_us.end());
        forwarder_us.insert(forwarder_us.end(), run_forwarder_us.begin(), run_forwarder_us.end());
    }
    state.counters["runs"] = static_cast<double>(ratios.size());
    state.counters["p50_us"] = percentile(latencies_us, 0.50);
    state.counters["p99_us"] = median(p99s);
    state.counters["max_us"] = latencies_us.back();
    state.counters["cpu_ms_per_audio_s"] = 1000 * cpu / audio_seconds;
    state.counters["forwarder_p50_us"] = percentile(forwarder_us, 0.50);
    state.counters["forwarder_p99_us"] = median(forwarder_p99s);
    state.counters["p50_vs_forwarder"] =
        percentile(latencies_us, 0.50) / percentile(forwarder_us, 0.50);
    state.counters["p99_vs_forwarder"] = median(ratios);
    state.counters["p99_vs_forwarder_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["p99_vs_forwarder_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_RelayFrameToEngine)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
