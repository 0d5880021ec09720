// The relay session's own overhead:
// - an idle connected session: the wake-ups of the node's runtime thread per heartbeat (its
//   voluntary context switches, from /proc) and the process's resident memory, over
//   NODE_BENCH_IDLE_SECONDS seconds (60 by default) at the production heartbeat period;
// - a burst of 10,000 small text frames (cancel notices, which the dispatcher answers with a
//   console line only) through the read loop and the dispatcher, in frames per second, beside a
//   bare Beast client that only reads the same frames, the floor it approaches. Both are fed by
//   the sender described below, which writes the whole burst in one go: a relay that wrote frame
//   by frame would pace both sides, and the node could then seem to beat its floor;
// - the processor time of the node's runtime thread per frame of such a burst, beside a bare
//   coroutine that reads, parses and logs the same frames (`cpu_per_frame_vs_bare`). Here the
//   frames come from a sender of this program that writes a whole burst, framed beforehand, in one
//   go, so that neither side waits for the sender frame by frame; its own processor time per frame
//   is printed beside (`sender_cpu_us_per_frame`) to show that it is not the floor;
// - a relay that stops reading while 300 heartbeat pings of 1 MiB each queue up, then reads them
//   all: the process's resident memory before, at the peak and after the queue has drained (it
//   should come back near where it started);
// - five incoming messages of 15 MiB, one after the other, each followed by 100 small frames: the
//   resident memory before, after the first and after the last (neither the read buffer nor the
//   allocator may keep the large messages' size, also when they come again and again);
// - 3,000 small requests that queue up behind a held work gate, then run one after the other once
//   it is let go: the resident memory before, at the peak and after they have all been answered.
//
// The fake relay runs on a thread of its own and the node on its runtime thread, as in the node.

#include <benchmark/benchmark.h>

#include "agent/relay_app.hpp"
#include "agent/session.hpp"
#include "deviceauth/token_set.hpp"
#include "fakes/fake_relay.hpp"
#include "rt/runtime.hpp"
#include "rt/watch.hpp"
#include "work_gate/device_work_gate.hpp"

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace beast = boost::beast;
using namespace node;

namespace {

constexpr int kBurst = 10000;

// A number from a "Key:   123 ..." line of a /proc status file; -1 when missing.
long status_value(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return -1;
}

// Nanoseconds thread `tid` of this process has run so far (the first figure of its schedstat).
long long thread_cpu_ns(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

long this_tid() {
    return static_cast<long>(::syscall(SYS_gettid));
}

// Runs `ioc` on a thread of its own; returns that thread's id.
long run_on_own_thread(asio::io_context& ioc, std::thread& thread) {
    std::promise<long> tid;
    thread = std::thread([&ioc, &tid] {
        tid.set_value(this_tid());
        ioc.run();
    });
    return tid.get_future().get();
}

// A burst of cancel notices as the relay would send them: unmasked text frames, back to back.
std::string framed_burst(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string text = R"({"type":"cancel","job_id":"job-)" + std::to_string(i) + R"("})";
        out += static_cast<char>(0x81);  // the final fragment of a text message
        if (text.size() < 126) {
            out += static_cast<char>(text.size());
        } else {
            out += static_cast<char>(126);
            out += static_cast<char>((text.size() >> 8) & 0xff);
            out += static_cast<char>(text.size() & 0xff);
        }
        out += text;
    }
    return out;
}

class CountingSink : public core::EventSink {
public:
    void emit(std::string_view name, std::string) override {
        if (name == "node:log")
            logs.fetch_add(1);
        if (name == "node:job")
            jobs.fetch_add(1);
    }
    std::atomic<long> logs{0};
    std::atomic<long> jobs{0};
};

// The fake relay on its own thread; everything it is told goes through its io_context.
class RelayThread {
public:
    RelayThread()
        : relay_(ioc_), guard_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
    ~RelayThread();
    std::string url() { return relay_.url("/agent"); }
    template <class F>
    auto on_relay(F f) {
        std::promise<decltype(f())> done;
        asio::post(ioc_, [&] {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                done.set_value();
            } else {
                done.set_value(f());
            }
        });
        return done.get_future().get();
    }
    fakes::FakeRelay& relay() { return relay_; }

private:
    asio::io_context ioc_;
    fakes::FakeRelay relay_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

RelayThread::~RelayThread() {
    on_relay([this] { relay_.stop(); });
    guard_.reset();
    ioc_.stop();
    thread_.join();
}

// A relay stand-in that only sends: it accepts one WebSocket connection, then writes each burst it
// is given in a single write on its own thread, and throws away whatever the peer sends.
class FastRelay {
public:
    FastRelay()
        : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}),
          guard_(asio::make_work_guard(ioc_)) {
        asio::co_spawn(ioc_, serve(), asio::detached);
        tid_ = run_on_own_thread(ioc_, thread_);
    }
    ~FastRelay() {
        asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            if (ws_)
                beast::get_lowest_layer(*ws_).socket().close(ignored);
        });
        guard_.reset();
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/agent"; }
    bool connected() const { return connected_.load(); }
    // Writes `bytes` as they are; returns once the socket took them all.
    void send(const std::string& bytes) { start_sending(bytes).get(); }
    // The same write, left to run while the caller reads; `bytes` must live until it is done.
    std::future<void> start_sending(const std::string& bytes) {
        auto done = std::make_shared<std::promise<void>>();
        auto written = done->get_future();
        asio::post(ioc_, [this, &bytes, done] {
            boost::system::error_code ec;
            asio::write(beast::get_lowest_layer(*ws_).socket(), asio::buffer(bytes), ec);
            done->set_value();
        });
        return written;
    }
    long long cpu_ns() const { return thread_cpu_ns(tid_); }

private:
    using Stream = beast::websocket::stream<beast::tcp_stream>;
    asio::awaitable<void> serve() {
        auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
        ws_ = std::make_unique<Stream>(std::move(socket));
        co_await ws_->async_accept(asio::use_awaitable);
        connected_ = true;
        // The peer's frames are read as bytes and dropped: no frame of this relay answers them.
        std::vector<char> sink(64 * 1024);
        for (;;) {
            auto [ec, n] = co_await beast::get_lowest_layer(*ws_).socket().async_read_some(
                asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
        }
    }

    asio::io_context ioc_;
    asio::ip::tcp::acceptor acceptor_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::unique_ptr<Stream> ws_;
    std::atomic<bool> connected_{false};
    std::thread thread_;
    long tid_ = 0;
};

// One node run on a runtime thread of its own, in a private folder, without engine or plug-ins.
class NodeRun {
public:
    NodeRun(const std::string& url, rt::Timings timings) {
        dir_ = fs::temp_directory_path() / ("relay-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "config");
        deviceauth::TokenSet set;
        set.access_token = "bench-token";
        (void)deviceauth::save(dir_ / "config" / "auth.json", set);

        auto app = std::make_shared<agent::RelayApp>();
        app->events = sink;
        app->dirs = config::AppDirs::at(dir_ / "config");
        app->pool = &runtime_.blocking_pool();
        app->engine_env.quorvane_bin = (dir_ / "none" / "quor.vane").string();
        app->engine_env.temp_dir = dir_;
        app->graph_env = graph::Environment::fixed({}, dir_);
        app->plugin_options.path_var = std::string();
        app->plugin_options.system_folders.clear();
        app->plugin_options.temp_dir = dir_;
        app->timings = timings;
        auto heartbeats = heartbeats_;
        auto padding = telemetry_padding;
        app->probes.system_info = []() -> asio::awaitable<protocol::AgentSystemInfo> {
            co_return protocol::AgentSystemInfo{"linux", "aarch64"};
        };
        app->probes.telemetry = [heartbeats,
                                 padding]() -> asio::awaitable<protocol::AgentTelemetry> {
            heartbeats->fetch_add(1);
            protocol::AgentTelemetry t{"2026-01-01T00:00:00+00:00"};
            if (std::size_t n = padding->load(); n > 0)
                t.sampled_at.append(n, ' ');
            co_return t;
        };

        agent::NodeConfig config{url, dir_ / "config" / "auth.json", "bench", "bench-node", {}};
        std::promise<long> tid;
        runtime_.post([&, app, config] {
            tid.set_value(static_cast<long>(::syscall(SYS_gettid)));
            asio::co_spawn(runtime_.context(),
                           agent::run_agent(app, config, gate_, stop_.subscribe()),
                           [this](std::exception_ptr) { ended_.set_value(); });
        });
        tid_ = tid.get_future().get();
    }
    ~NodeRun() {
        stop_.set(true);
        ended_.get_future().wait();
        runtime_.stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    long heartbeats() const { return heartbeats_->load(); }
    const work_gate::DeviceWorkGate& gate() const { return gate_; }
    long long cpu_ns() const { return thread_cpu_ns(tid_); }
    long voluntary_switches() const {
        return status_value("/proc/self/task/" + std::to_string(tid_) + "/status",
                            "voluntary_ctxt_switches");
    }
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    // Bytes added to every heartbeat's telemetry while above zero (a large outgoing frame).
    std::shared_ptr<std::atomic<std::size_t>> telemetry_padding =
        std::make_shared<std::atomic<std::size_t>>(0);

private:
    fs::path dir_;
    rt::Runtime runtime_{1};
    work_gate::DeviceWorkGate gate_;
    rt::WatchSender<bool> stop_{false};
    std::shared_ptr<std::atomic<long>> heartbeats_ = std::make_shared<std::atomic<long>>(0);
    std::promise<void> ended_;
    long tid_ = 0;
};

template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_IdleSession(benchmark::State& state) {
    long seconds = 60;
    if (const char* s = std::getenv("NODE_BENCH_IDLE_SECONDS"))
        seconds = std::max(1L, std::atol(s));
    for (auto _ : state) {
        RelayThread relay;
        NodeRun node(relay.url(), rt::Timings{});
        if (!wait_until([&] { return node.heartbeats() >= 1; })) {
            state.SkipWithError("the node did not connect");
            return;
        }
        // Let the first ping leave before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long switches_before = node.voluntary_switches();
        long beats_before = node.heartbeats();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        long switches = node.voluntary_switches() - switches_before;
        long beats = std::max(1L, node.heartbeats() - beats_before);
        state.counters["heartbeats"] = static_cast<double>(beats);
        state.counters["wakeups_per_heartbeat"] = static_cast<double>(switches) / beats;
        state.counters["rss_KiB"] = static_cast<double>(status_value("/proc/self/status", "VmRSS"));
    }
}
BENCHMARK(BM_IdleSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CancelBurstThroughTheNode(benchmark::State& state) {
    const std::string burst = framed_burst(kBurst);
    FastRelay relay;
    NodeRun node(relay.url(), rt::Timings{});
    if (!wait_until([&] { return node.heartbeats() >= 1 && relay.connected(); })) {
        state.SkipWithError("the node did not connect");
        return;
    }
    for (auto _ : state) {
        long target = node.sink->logs.load() + kBurst;
        relay.send(burst);
        if (!wait_until([&] { return node.sink->logs.load() >= target; })) {
            state.SkipWithError("the frames did not all arrive");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_CancelBurstThroughTheNode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: a plain Beast client that reads the same frames and does nothing with them.
void BM_CancelBurstBareBeastRead(benchmark::State& state) {
    const std::string burst = framed_burst(kBurst);
    FastRelay relay;
    asio::io_context ioc;
    beast::websocket::stream<beast::tcp_stream> ws(ioc);
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), relay.port());
    ws.next_layer().connect(endpoint);
    ws.handshake("127.0.0.1:" + std::to_string(relay.port()), "/agent");
    if (!wait_until([&] { return relay.connected(); })) {
        state.SkipWithError("the bare reader did not connect");
        return;
    }
    beast::flat_buffer buffer;
    for (auto _ : state) {
        // The burst may not fit the socket's buffers: it is read while it is written.
        std::future<void> written = relay.start_sending(burst);
        for (int i = 0; i < kBurst; ++i) {
            ws.read(buffer);
            benchmark::DoNotOptimize(buffer.size());
            buffer.consume(buffer.size());
        }
        written.get();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    beast::get_lowest_layer(ws).close();
}
BENCHMARK(BM_CancelBurstBareBeastRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare reader: a coroutine on a thread of its own that reads each frame, parses it with the
// node's JSON reader and logs it as the dispatcher logs a cancel notice.
class BareReader {
public:
    BareReader(unsigned short port) : ws_(ioc_) {
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        beast::get_lowest_layer(ws_).connect(endpoint);
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/agent");
        asio::co_spawn(ioc_, read(), asio::detached);
        tid_ = run_on_own_thread(ioc_, thread_);
    }
    ~BareReader() {
        asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
        });
        thread_.join();
    }
    long long cpu_ns() const { return thread_cpu_ns(tid_); }
    CountingSink sink;

private:
    asio::awaitable<void> read() {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            auto value = core::json::parse_value(text);
            if (!value || !value->is_object())
                continue;
            const auto& members = value->object();
            auto type = members.find("type");
            auto job = members.find("job_id");
            if (type == members.end() || job == members.end() || !job->second.is_string())
                continue;
            core::json::Object line{{"level", "info"},
                                    {"message", "cancel requested for " + job->second.as_string()}};
            sink.emit("node:log", core::json::to_text(core::json::Value(std::move(line))));
        }
    }

    asio::io_context ioc_;
    beast::websocket::stream<beast::tcp_stream> ws_;
    std::thread thread_;
    long tid_ = 0;
};

void BM_CpuPerFrameBesideBareReader(benchmark::State& state) {
    const std::string burst = framed_burst(kBurst);
    double node_ns = 0;
    double bare_ns = 0;
    double sender_ns = 0;
    long frames = 0;
    for (auto _ : state) {
        {
            FastRelay relay;
            NodeRun node(relay.url(), rt::Timings{});
            if (!wait_until([&] { return node.heartbeats() >= 1 && relay.connected(); })) {
                state.SkipWithError("the node did not connect");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            long target = node.sink->logs.load() + kBurst;
            long long cpu = node.cpu_ns();
            long long sender = relay.cpu_ns();
            relay.send(burst);
            sender_ns += relay.cpu_ns() - sender;
            if (!wait_until([&] { return node.sink->logs.load() >= target; })) {
                state.SkipWithError("the frames did not all arrive");
                return;
            }
            node_ns += node.cpu_ns() - cpu;
        }
        {
            FastRelay relay;
            BareReader bare(relay.port());
            if (!wait_until([&] { return relay.connected(); })) {
                state.SkipWithError("the bare reader did not connect");
                return;
            }
            long long cpu = bare.cpu_ns();
            relay.send(burst);
            if (!wait_until([&] { return bare.sink.logs.load() >= kBurst; })) {
                state.SkipWithError("the frames did not all reach the bare reader");
                return;
            }
            bare_ns += bare.cpu_ns() - cpu;
        }
        frames += kBurst;
    }
    state.counters["node_cpu_us_per_frame"] = node_ns / 1000 / frames;
    state.counters["bare_cpu_us_per_frame"] = bare_ns / 1000 / frames;
    state.counters["sender_cpu_us_per_frame"] = sender_ns / 1000 / frames;
    state.counters["cpu_per_frame_vs_bare"] = node_ns / bare_ns;
}
BENCHMARK(BM_CpuPerFrameBesideBareReader)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Waits for the node's first ping and a little longer, so that what the connection's set-up
// allocated is in place; false (the row skipped) when it did not connect.
bool settled_connection(benchmark::State& state, const NodeRun& node) {
    if (!wait_until([&] { return node.heartbeats() >= 1; })) {
        state.SkipWithError("the node did not connect");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

// Waits until `done` holds (else skips the row with `failure` and returns -1), lets the node
// finish what follows for `settle`, and returns the resident memory then.
template <class Pred>
long rss_once_settled(benchmark::State& state, Pred done, const char* failure,
                      std::chrono::milliseconds settle,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (!wait_until(done, limit)) {
        state.SkipWithError(failure);
        return -1;
    }
    std::this_thread::sleep_for(settle);
    return status_value("/proc/self/status", "VmRSS");
}

void BM_DrainedBurstMemory(benchmark::State& state) {
    constexpr long kFrames = 300;
    for (auto _ : state) {
        RelayThread relay;
        relay.on_relay([&] { relay.relay().keep_frame_data(false); });
        rt::Timings timings;
        timings.heartbeat_period = std::chrono::milliseconds(2);
        NodeRun node(relay.url(), timings);
        if (!settled_connection(state, node))
            return;
        auto received = [&] {
            return relay.on_relay([&] { return relay.relay().frames().size(); });
        };
        long before = status_value("/proc/self/status", "VmRSS");
        relay.on_relay([&] { relay.relay().pause_reading(true); });
        long start = node.heartbeats();
        node.telemetry_padding->store(1 << 20);
        if (!wait_until([&] { return node.heartbeats() - start >= kFrames; })) {
            state.SkipWithError("the pings did not queue up");
            return;
        }
        node.telemetry_padding->store(0);
        long peak = status_value("/proc/self/status", "VmHWM");
        std::size_t sent = static_cast<std::size_t>(node.heartbeats());
        relay.on_relay([&] { relay.relay().pause_reading(false); });
        // Small pings go on; the writer finds its queue empty soon after the last large one.
        long after = rss_once_settled(
            state, [&] { return received() >= sent; }, "the queue did not drain",
            std::chrono::milliseconds(500), std::chrono::seconds(120));
        if (after < 0)
            return;
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["rss_peak_KiB"] = static_cast<double>(peak);
        state.counters["rss_after_drain_KiB"] = static_cast<double>(after);
    }
}
BENCHMARK(BM_DrainedBurstMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LargeIncomingMessageMemory(benchmark::State& state) {
    constexpr int kMessages = 5;
    for (auto _ : state) {
        RelayThread relay;
        NodeRun node(relay.url(), rt::Timings{});
        if (!settled_connection(state, node))
            return;
        long before = status_value("/proc/self/status", "VmRSS");
        long after_first = -1;
        long after = -1;
        for (int m = 0; m < kMessages; ++m) {
            long target = node.sink->logs.load() + 101;
            relay.on_relay([&] {
                // Not JSON: its dispatch fails with one log line and keeps nothing.
                relay.relay().send_text(std::string(15u << 20, 'j'));
                for (int i = 0; i < 100; ++i) {
                    relay.relay().send_text(R"({"type":"cancel","job_id":"job-)" +
                                            std::to_string(i) + R"("})");
                }
            });
            // The large message's task ends just after its log line.
            after = rss_once_settled(
                state, [&] { return node.sink->logs.load() >= target; },
                "the frames did not all arrive", std::chrono::milliseconds(300));
            if (after < 0)
                return;
            if (m == 0)
                after_first = after;
        }
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["rss_after_first_KiB"] = static_cast<double>(after_first);
        state.counters["rss_after_KiB"] = static_cast<double>(after);
    }
}
BENCHMARK(BM_LargeIncomingMessageMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The resident memory sampled every few milliseconds until `done` holds; its largest value, or -1
// (the row skipped with `failure`) when `done` did not come within `limit`.
template <class Pred>
long peak_rss_until(benchmark::State& state, Pred done, const char* failure,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    long peak = 0;
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            state.SkipWithError(failure);
            return -1;
        }
        peak = std::max(peak, status_value("/proc/self/status", "VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::max(peak, status_value("/proc/self/status", "VmRSS"));
}

void BM_QueuedRequestBurstMemory(benchmark::State& state) {
    constexpr long kRequests = 3000;
    for (auto _ : state) {
        RelayThread relay;
        relay.on_relay([&] { relay.relay().keep_frame_data(false); });
        NodeRun node(relay.url(), rt::Timings{});
        if (!settled_connection(state, node))
            return;
        long before = status_value("/proc/self/status", "VmRSS");
        // Every request waits for the gate that this holds, as requests queue up behind a long
        // job; without an engine each one fails at once when its turn comes.
        auto held = node.gate().try_acquire("bench", "hold");
        if (!held) {
            state.SkipWithError("the work gate was not free");
            return;
        }
        relay.on_relay([&] {
            for (long i = 0; i < kRequests; ++i) {
                relay.relay().send_text(
                    R"({"type":"chat_request","chat_id":"chat-)" + std::to_string(i) +
                    R"(","messages":[{"role":"user","content":"say something short"}]})");
            }
        });
        // Every request has been read and waits once the relay's writes are out and the node's
        // memory no longer grows.
        long queued = peak_rss_until(
            state,
            [&, last = 0L, still = 0]() mutable {
                long now = status_value("/proc/self/status", "VmRSS");
                still = now == last ? still + 1 : 0;
                last = now;
                return still >= 100;
            },
            "the requests did not settle");
        if (queued < 0)
            return;
        long target = node.sink->jobs.load() + 2 * kRequests;  // "started" and "failed" each
        held.reset();
        long peak = peak_rss_until(
            state, [&] { return node.sink->jobs.load() >= target; },
            "the requests were not all answered");
        if (peak < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long after = status_value("/proc/self/status", "VmRSS");
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["rss_peak_KiB"] = static_cast<double>(std::max(queued, peak));
        state.counters["rss_after_KiB"] = static_cast<double>(after);
    }
}
BENCHMARK(BM_QueuedRequestBurstMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
