// The executor download beside its reference: `ensure_runtime` fetching the release manifest and
// a 256 MiB executable from a loopback HTTPS service, counting, hashing and writing it to disk as
// it streams, beside `curl` writing the same URL to a file ("vs_curl" is the throughput ratio;
// "vs_curl_synced" counts curl's file synced to disk too, as the node syncs the executable before
// it moves it into place; "peak_rss_MiB" is the node's resident memory high-water mark above its
// level before the download). NO_POOL=1 runs the file work in place instead of on the pool.
//
// The service runs in a process of its own, forked before anything else starts, so its buffers
// and its CPU time are not the node's. It answers the manifest path with the release and every
// other path with the executable, built from a 1 MiB block whose first byte names its MiB.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "bench_util.hpp"
#include "core/digest.hpp"
#include "core/event_sink.hpp"
#include "deviceauth/token_set.hpp"
#include "fakes/test_ca.hpp"
#include "vistrel/installer.hpp"
#include "vistrel/release.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

using node::bench::seconds_of;
using node::bench::status_kib;

constexpr std::uint64_t kExecutableSize = 256ull << 20;
constexpr std::size_t kBlock = 1 << 20;

struct Setup {
    fs::path dir;
    fs::path ca_file;
    std::string ca_pem;
    std::string sha256;
    unsigned short port = 0;
    pid_t server = -1;
};
Setup g;

std::string block_for(std::uint64_t offset) {
    static std::string block = [] {
        std::string b(kBlock, '\0');
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>(i * 131 + 7);
        return b;
    }();
    block[0] = static_cast<char>(offset >> 20);
    return block;
}

std::string manifest_json() {
    auto words = node::vistrel::running_platform();
    return std::string(
               R"({"schema":"vistrel.executor.release.v1","version":"bench","artifacts":[)") +
           R"({"platform":")" + std::string(words->platform) + R"(","architecture":")" +
           std::string(words->architecture) + R"(","byte_count":)" +
           std::to_string(kExecutableSize) + R"(,"sha256":")" + g.sha256 +
           R"(","download_url":"/download/vistrel-executor"}]})";
}

// The service: one connection at a time, one answer per connection.
[[noreturn]] void serve(asio::ip::tcp::acceptor& acceptor, const node::fakes::TlsIdentity& id,
                        const std::string& manifest) {
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(id.cert_chain_pem));
    tls.use_private_key(asio::buffer(id.key_pem), asio::ssl::context::pem);
    for (;;) {
        asio::ip::tcp::socket socket(acceptor.get_executor());
        acceptor.accept(socket);
        asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec)
            continue;
        boost::beast::flat_buffer buffer;
        http::request<http::empty_body> req;
        http::read(stream, buffer, req, ec);
        if (ec)
            continue;
        bool is_manifest = req.target() == "/api/node/executor-release";
        http::response<http::empty_body> res(http::status::ok, 11);
        res.keep_alive(false);
        res.content_length(is_manifest ? manifest.size() : kExecutableSize);
        http::response_serializer<http::empty_body> head(res);
        http::write_header(stream, head, ec);
        if (is_manifest) {
            asio::write(stream, asio::buffer(manifest), ec);
        } else {
            for (std::uint64_t sent = 0; sent < kExecutableSize && !ec; sent += kBlock)
                asio::write(stream, asio::buffer(block_for(sent)), ec);
        }
        stream.shutdown(ec);
    }
}

void start_server() {
    node::core::Sha256 hasher;
    for (std::uint64_t offset = 0; offset < kExecutableSize; offset += kBlock)
        hasher.update(block_for(offset));
    g.sha256 = hasher.finish_hex();
    auto ca = node::fakes::TestCa::make();
    g.ca_pem = ca.cert_pem();
    auto id = ca.issue({"127.0.0.1"});
    const std::string manifest = manifest_json();
    asio::io_context ioc;
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    g.port = acceptor.local_endpoint().port();
    g.server = ::fork();
    if (g.server == 0)
        serve(acceptor, id, manifest);
}

std::string origin() {
    return "https://127.0.0.1:" + std::to_string(g.port);
}

class NoEvents : public node::core::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

void BM_VerifiedExecutorDownload(benchmark::State& state) {
    node::rt::BlockingPool pool(2);
    const fs::path config = g.dir / "config";
    node::deviceauth::TokenSet tokens;
    tokens.access_token = "bench-token";
    (void)node::deviceauth::save(config / "auth.json", tokens);
    node::vistrel::VistrelOptions options;
    options.dirs = node::config::AppDirs::at(config);
    options.extra_ca_pem = g.ca_pem;
    options.pool = std::getenv("NO_POOL") ? nullptr : &pool;
    NoEvents events;

    double node_seconds = 0;
    double curl_seconds = 0;
    double curl_synced_seconds = 0;
    std::uint64_t peak_kib = 0;
    for (auto _ : state) {
        fs::remove_all(config / "runtime");
        std::ofstream("/proc/self/clear_refs") << "5";
        std::uint64_t before = status_kib("VmRSS:");
        asio::io_context ioc;
        bool ok = false;
        auto start = std::chrono::steady_clock::now();
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                auto done = co_await node::vistrel::ensure_runtime(options, events, origin());
                ok = done.ok() && done->status.source == "downloaded";
                if (!done.ok())
                    std::fprintf(stderr, "%s\n", done.error().message().c_str());
            },
            asio::detached);
        ioc.run();
        double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
            state.SkipWithError("download failed");
        node_seconds += spent;
        state.SetIterationTime(spent);
        std::uint64_t hwm = status_kib("VmHWM:");
        peak_kib = std::max(peak_kib, hwm > before ? hwm - before : 0);

        const std::string curl_file = (g.dir / "curl-executor").string();
        double curl = seconds_of("curl -s --fail --cacert " + g.ca_file.string() +
                                 " -H 'Authorization: Bearer bench-token' -o " + curl_file + " " +
                                 origin() + "/download/vistrel-executor");
        curl_seconds += curl;
        // The node syncs the executable before it moves it into place; curl does not.
        curl_synced_seconds += curl + seconds_of("sync -d " + curl_file);
    }
    double mib =
        static_cast<double>(kExecutableSize) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["node_MiBps"] = mib / node_seconds;
    state.counters["curl_MiBps"] = mib / curl_seconds;
    state.counters["vs_curl"] = curl_seconds / node_seconds;
    state.counters["vs_curl_synced"] = curl_synced_seconds / node_seconds;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(kExecutableSize) * state.iterations());
}
BENCHMARK(BM_VerifiedExecutorDownload)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!node::vistrel::running_platform()) {
        std::fprintf(stderr, "this system has no executor build words\n");
        return 0;
    }
    // The service is forked first, while the process has one thread.
    start_server();
    g.dir = fs::temp_directory_path() / ("vistrel-bench-" + std::to_string(::getpid()));
    fs::create_directories(g.dir);
    g.ca_file = g.dir / "ca.pem";
    std::ofstream(g.ca_file) << g.ca_pem;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::kill(g.server, SIGKILL);
    ::waitpid(g.server, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(g.dir, ignored);
    return 0;
}
