// The relay agent's own cost beside the work it hands on:
// - chat requests answered by the stand-in engine through a real relay connection to the fake
//   relay, one after another, each followed by the same stand-in engine started directly with
//   posix_spawn and its output collected ("vs_direct_spawn" is the ratio of the two times summed
//   over the requests, so the node's overhead per request is what lies above 1);
// - the node's resident memory high-water mark while a 200 MiB job output is uploaded through
//   the dispatcher ("peak_rss_MiB" above its level before the job, "vs_output_size" that figure
//   over the output's size: far below 1, since the output is streamed from its file).
//
// The upload endpoint runs in a process of its own, forked before anything else starts, so its
// buffers are not the node's. It reads every body to its end and throws it away.

#include "agent/connection.hpp"
#include "agent/dispatcher.hpp"
#include "agent/request_runners.hpp"
#include "bench_util.hpp"
#include "deviceauth/token_set.hpp"
#include "fakes/fake_engine.hpp"
#include "fakes/fake_relay.hpp"
#include "rt/watch.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

using node::bench::status_kib;

constexpr std::uint64_t kOutputSize = 200ull << 20;
constexpr const char* kChatScenario =
    R"([{"when": ["text", "chat"], "do": [{"stdout": "hello there\n"}]},
        {"when": [], "do": [{"exit": 2}]}])";

unsigned short g_upload_port = 0;
pid_t g_upload_server = -1;

// The discarding endpoint: one connection at a time, every body read through a 1 MiB buffer.
[[noreturn]] void serve_uploads(asio::ip::tcp::acceptor& acceptor) {
    std::string sink(1 << 20, '\0');
    for (;;) {
        asio::ip::tcp::socket socket(acceptor.get_executor());
        acceptor.accept(socket);
        boost::system::error_code ec;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::buffer_body> parser;
            parser.body_limit(boost::none);
            http::read_header(socket, buffer, parser, ec);
            if (ec)
                break;
            while (!parser.is_done()) {
                parser.get().body().data = sink.data();
                parser.get().body().size = sink.size();
                http::read(socket, buffer, parser, ec);
                if (ec == http::error::need_buffer)
                    ec = {};
                if (ec)
                    break;
            }
            if (ec)
                break;
            http::response<http::string_body> res(http::status::ok, 11);
            res.keep_alive(parser.get().keep_alive());
            res.body() = R"({"media_url":"http://127.0.0.1/m.bin"})";
            res.prepare_payload();
            http::write(socket, res, ec);
            if (ec || !res.keep_alive())
                break;
        }
    }
}

void start_upload_server() {
    asio::io_context ioc;
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    g_upload_port = acceptor.local_endpoint().port();
    g_upload_server = ::fork();
    if (g_upload_server == 0)
        serve_uploads(acceptor);
}

// One direct run of the stand-in chat: spawned, its output read to the end, reaped.
void direct_chat_once() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string program = node::test::fake_engine_path();
    char arg1[] = "text";
    char arg2[] = "chat";
    char arg3[] = "--prompt";
    char arg4[] = "User: hi";
    char* argv[] = {program.data(), arg1, arg2, arg3, arg4, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    char buf[4096];
    while (::read(pipe_fds[0], buf, sizeof buf) > 0) {
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("agent-bench-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::shared_ptr<node::agent::RelayApp> bench_app(const fs::path& folder) {
    auto app = std::make_shared<node::agent::RelayApp>();
    app->dirs = node::config::AppDirs::at(folder / "config");
    app->engine_env.quorvane_bin = node::test::fake_engine_path();
    app->engine_env.temp_dir = folder;
    app->graph_env = node::graph::Environment::fixed({}, folder);
    app->plugin_options.path_var = std::string();
    app->plugin_options.system_folders.clear();
    app->plugin_options.temp_dir = folder;
    app->plugin_options.variable = [](const std::string&) { return std::optional<std::string>(); };
    return app;
}

// Runs `ioc` until `done` holds or a minute has passed.
template <typename Pred>
bool run_until(asio::io_context& ioc, Pred done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < until)
        ioc.run_one_until(until);
    return done();
}

void BM_ChatThroughRelay(benchmark::State& state) {
    Folder folder;
    node::test::FakeEngine engine(kChatScenario);
    engine.export_env();
    ::unsetenv("FAKE_ENGINE_LOG");  // the log would grow with every call and cost its own time
    auto app = bench_app(folder.path);

    asio::io_context ioc;
    node::fakes::FakeRelay relay(ioc);
    node::agent::NodeConfig config;
    config.relay_url = relay.url("/agent");
    config.token_path = folder.path / "config" / "auth.json";
    node::deviceauth::TokenSet token;
    token.access_token = "bench-token";
    if (!node::deviceauth::save(config.token_path, token).ok())
        std::abort();
    node::work_gate::DeviceWorkGate gate;
    node::rt::WatchSender<bool> stop(false);
    bool ended = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            (void)co_await node::agent::connect_and_serve(app, config, "bench", gate,
                                                          stop.subscribe());
            ended = true;
        },
        asio::detached);
    if (!run_until(ioc, [&] { return !relay.frames().empty(); }))
        state.SkipWithError("no hello");

    const std::string request =
        R"({"type":"chat_request","chat_id":"c","messages":[{"role":"user","content":"hi"}]})";
    std::size_t answered = 0;
    std::size_t seen = 0;
    // Only the frames that came since the last look are read: this runs after every handler.
    auto count_answers = [&] {
        const auto& frames = relay.frames();
        for (; seen < frames.size(); ++seen)
            if (frames[seen].text &&
                frames[seen].data.find(R"("type":"chat_response")") != std::string::npos)
                ++answered;
    };
    // Each request is followed by one direct run, so that both see the same machine: the figures
    // of a loaded machine drift by more than the overhead they are to show.
    using Clock = std::chrono::steady_clock;
    double relay_ns = 0;
    double direct_ns = 0;
    for (auto _ : state) {
        std::size_t want = answered + 1;
        auto sent = Clock::now();
        relay.send_text(request);
        if (!run_until(ioc, [&] {
                count_answers();
                return answered >= want;
            })) {
            state.SkipWithError("no chat_response");
            break;
        }
        auto done = Clock::now();
        direct_chat_once();
        relay_ns += std::chrono::duration<double, std::nano>(done - sent).count();
        direct_ns += std::chrono::duration<double, std::nano>(Clock::now() - done).count();
    }
    double per_request = relay_ns / static_cast<double>(state.iterations());
    state.counters["requests_per_s"] = 1e9 / per_request;
    state.counters["vs_direct_spawn"] = relay_ns / direct_ns;

    relay.close();
    run_until(ioc, [&] { return ended; });
}
BENCHMARK(BM_ChatThroughRelay)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_DirectSpawnChat(benchmark::State& state) {
    Folder folder;
    node::test::FakeEngine engine(kChatScenario);
    engine.export_env();
    ::unsetenv("FAKE_ENGINE_LOG");
    for (auto _ : state)
        direct_chat_once();
}
BENCHMARK(BM_DirectSpawnChat)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Runners whose job output is a prepared file; its delivery is the node's own.
class PreparedOutput final : public node::agent::RequestRunners {
public:
    PreparedOutput(node::agent::SharedRunners real, fs::path file)
        : real_(std::move(real)), file_(std::move(file)) {}
    fs::path job_work_folder() const override { return file_.parent_path(); }
    asio::awaitable<node::core::Result<node::quorvane::GeneratedOutput>> generate_job_output(
        fs::path, std::string, node::protocol::JobRequest,
        node::quorvane::ProgressSender) override {
        co_return node::quorvane::GeneratedOutput{file_, "video/mp4", "video"};
    }
    asio::awaitable<node::core::Result<node::quorvane::DeliveredOutput>> deliver_output(
        node::quorvane::GeneratedOutput output, bool direct, std::string url) override {
        co_return co_await real_->deliver_output(std::move(output), direct, std::move(url));
    }
    asio::awaitable<node::core::Result<std::string>> chat_text(
        node::protocol::ChatRequest) override {
        co_return node::core::Error("unused");
    }
    asio::awaitable<node::core::Result<node::protocol::EmbedOutput>> embed_texts(
        node::protocol::EmbedRequest) override {
        co_return node::core::Error("unused");
    }
    asio::awaitable<node::core::Result<node::protocol::AsrOutput>> transcribe_speech(
        std::string, node::protocol::AsrRequest) override {
        co_return node::core::Error("unused");
    }
    asio::awaitable<node::core::Result<node::plugins::ToolRunOutput>> run_tool(
        node::protocol::ToolRequest, std::string, std::string) override {
        co_return node::core::Error("unused");
    }
    asio::awaitable<node::core::Result<node::graph::GraphRunOutput>> run_graph(
        std::string, std::vector<node::protocol::GraphBundleFile>, std::string,
        node::rt::Sender<node::core::json::Value>, node::rt::CancelReceiver) override {
        co_return node::core::Error("unused");
    }
    asio::awaitable<std::vector<node::protocol::ModelPlanApplyResult>> execute_plan(
        std::vector<std::string>, bool, node::rt::CancelReceiver,
        node::model_plan::ProgressSender) override {
        co_return std::vector<node::protocol::ModelPlanApplyResult>{};
    }
    asio::awaitable<std::vector<std::string>> installed_models() override {
        co_return std::vector<std::string>{};
    }

private:
    node::agent::SharedRunners real_;
    fs::path file_;
};

void BM_UploadJobOutput(benchmark::State& state) {
    Folder folder;
    fs::path file = folder.path / "output.mp4";
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        for (std::uint64_t written = 0; written < kOutputSize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    auto app = bench_app(folder.path);
    auto runners = std::make_shared<PreparedOutput>(node::agent::engine_runners(app), file);
    const std::string frame =
        R"({"type":"job","job_id":"v1","owner_user_id":"u","upload_url":"http://127.0.0.1:)" +
        std::to_string(g_upload_port) +
        R"(/up","request":{"kind":"video","prompt":"p","width":8,"height":8}})";

    std::uint64_t peak_kib = 0;
    for (auto _ : state) {
        // The resident high-water mark is reset, so the figure is this job's own.
        std::ofstream("/proc/self/clear_refs") << "5";
        std::uint64_t before = status_kib("VmRSS:");
        asio::io_context ioc;
        auto [outgoing, queue] = node::rt::make_channel<node::run_context::OutgoingFrame>();
        node::agent::ConnectionContext ctx{app,
                                           std::move(outgoing),
                                           std::make_shared<node::agent::CancelMap>(),
                                           std::make_shared<node::agent::CancelMap>(),
                                           {},
                                           node::work_gate::DeviceWorkGate{},
                                           node::run_context::make_ignoring_registry()};
        bool ok = false;
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                auto handled = co_await node::agent::handle_server_message(ctx, frame, runners);
                ok = handled.ok();
            },
            asio::detached);
        ioc.run();
        std::string result;
        while (auto f = queue.try_recv())
            result = *f;
        if (!ok || result.find(R"("success":true)") == std::string::npos) {
            state.SkipWithError("the upload failed");
            break;
        }
        std::uint64_t hwm = status_kib("VmHWM:");
        peak_kib = std::max(peak_kib, hwm > before ? hwm - before : 0);
    }
    double peak_mib = static_cast<double>(peak_kib) / 1024.0;
    state.counters["peak_rss_MiB"] = peak_mib;
    state.counters["vs_output_size"] = peak_mib / static_cast<double>(kOutputSize >> 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputSize));
}
BENCHMARK(BM_UploadJobOutput)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Forked first, while the process has a single thread.
    start_upload_server();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_upload_server > 0) {
        ::kill(g_upload_server, SIGTERM);
        ::waitpid(g_upload_server, nullptr, 0);
    }
    return 0;
}
