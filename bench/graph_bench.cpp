// Graph artifact transfers beside their references:
// - uploading a 1 GiB artifact in 8 MiB parts to a loopback HTTPS endpoint, beside
//   `curl --upload-file` of the same file to the same endpoint ("vs_curl" is the throughput ratio,
//   "peak_rss_MiB" the node's resident memory high-water mark above its level before the upload);
// - the same file in one PUT through the same client, the floor that the parts approach;
// - hashing a 1 GiB file, beside `openssl dgst -sha256` ("vs_openssl" is the throughput ratio).
//
// The endpoint runs in a process of its own, forked before anything else starts, so its buffers
// and its CPU time are not the node's. It reads every request body to its end and throws it away,
// answering 404 to status requests and 200 to everything else. It answers "Expect: 100-continue"
// at once, as a real endpoint does: curl sends that header for a large upload and would otherwise
// wait a second before its body, which made curl look slower than it is. curl is also timed with
// no "Expect" at all ("curl_plain_MiBps"); "vs_curl" compares with the faster of the two.
//
// At the end a summary line gives the two ratios beside their goals.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "bench_util.hpp"
#include "core/digest.hpp"
#include "fakes/test_ca.hpp"
#include "graph/cache.hpp"
#include "graph/upload.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

using node::bench::seconds_of;
using node::bench::status_kib;

constexpr std::uint64_t kFileSize = 1ull << 30;

struct Setup {
    fs::path dir;
    fs::path file;
    fs::path ca_file;
    std::string ca_pem;
    unsigned short port = 0;
    pid_t server = -1;
    double vs_curl = 0;
    double vs_openssl = 0;
};
Setup g;

// The discarding endpoint: one connection at a time, every body read through a 1 MiB buffer.
[[noreturn]] void serve(asio::ip::tcp::acceptor& acceptor, const node::fakes::TlsIdentity& id) {
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(id.cert_chain_pem));
    tls.use_private_key(asio::buffer(id.key_pem), asio::ssl::context::pem);
    std::string sink(1 << 20, '\0');
    for (;;) {
        asio::ip::tcp::socket socket(acceptor.get_executor());
        acceptor.accept(socket);
        asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec)
            continue;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::buffer_body> parser;
            parser.body_limit(boost::none);
            http::read_header(stream, buffer, parser, ec);
            if (ec)
                break;
            bool status_request = parser.get().method() == http::verb::get;
            if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::write(stream, asio::buffer(go_on.data(), go_on.size()), ec);
                if (ec)
                    break;
            }
            while (!parser.is_done()) {
                parser.get().body().data = sink.data();
                parser.get().body().size = sink.size();
                http::read(stream, buffer, parser, ec);
                if (ec == http::error::need_buffer)
                    ec = {};
                if (ec)
                    break;
            }
            if (ec)
                break;
            http::response<http::empty_body> res(
                status_request ? http::status::not_found : http::status::ok, 11);
            res.keep_alive(parser.get().keep_alive());
            res.content_length(0);
            http::write(stream, res, ec);
            if (ec || !res.keep_alive())
                break;
        }
        stream.shutdown(ec);
    }
}

void start_server() {
    auto ca = node::fakes::TestCa::make();
    g.ca_pem = ca.cert_pem();
    auto id = ca.issue({"127.0.0.1"});
    asio::io_context ioc;
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    g.port = acceptor.local_endpoint().port();
    g.server = ::fork();
    if (g.server == 0)
        serve(acceptor, id);
}

void make_file() {
    g.dir = fs::temp_directory_path() / ("graph-bench-" + std::to_string(::getpid()));
    fs::create_directories(g.dir);
    g.file = g.dir / "artifact.bin";
    g.ca_file = g.dir / "ca.pem";
    std::ofstream(g.ca_file) << g.ca_pem;
    std::ofstream out(g.file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + 7);
    for (std::uint64_t written = 0; written < kFileSize; written += block.size()) {
        block[0] = static_cast<char>(written >> 20);  // every MiB differs
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

std::string base_url() {
    return "https://127.0.0.1:" + std::to_string(g.port) + "/up";
}

void BM_UploadArtifactInParts(benchmark::State& state) {
    node::rt::BlockingPool pool(2);
    auto client = node::graph::relay_client(node::rt::Timings{}, g.ca_pem).value();
    auto identity = node::core::file_sha256(g.file).value();
    node::protocol::GraphRunArtifact artifact;
    artifact.name = "artifact.bin";
    artifact.kind = "bench";
    artifact.path = "artifact.bin";
    artifact.content_type = "application/octet-stream";
    artifact.size_bytes = identity.size;
    artifact.sha256 = identity.sha256;
    node::graph::UploadTarget target{client, pool, node::rt::Timings{}, base_url(), g.dir};

    double node_seconds = 0;
    double curl_seconds = 0;
    double curl_plain_seconds = 0;
    std::uint64_t peak_kib = 0;
    for (auto _ : state) {
        // The resident high-water mark is reset, so the figure is this upload's own.
        std::ofstream("/proc/self/clear_refs") << "5";
        std::uint64_t before = status_kib("VmRSS:");
        bool ok = false;
        auto start = std::chrono::steady_clock::now();
        {
            // The context goes before curl starts: it takes the client's kept-alive connection
            // with it, and the endpoint serves one connection at a time.
            asio::io_context ioc;
            asio::co_spawn(
                ioc,
                [&]() -> asio::awaitable<void> {
                    std::set<std::string> handled;
                    auto done = co_await node::graph::upload_artifact(target, handled, artifact);
                    ok = done.ok() && done->parts_uploaded == node::graph::part_count(kFileSize);
                    if (!done.ok())
                        std::fprintf(stderr, "%s\n", done.error().message().c_str());
                },
                asio::detached);
            ioc.run();
        }
        double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
            state.SkipWithError("upload failed");
        node_seconds += spent;
        state.SetIterationTime(spent);
        std::uint64_t hwm = status_kib("VmHWM:");
        peak_kib = std::max(peak_kib, hwm > before ? hwm - before : 0);

        const std::string curl = "curl -s -o /dev/null --fail --cacert " + g.ca_file.string() +
                                 " --upload-file " + g.file.string();
        curl_seconds += seconds_of(curl + " " + base_url() + "/artifacts/curl");
        curl_plain_seconds += seconds_of(curl + " -H 'Expect:' " + base_url() + "/artifacts/curl");
    }
    double mib =
        static_cast<double>(kFileSize) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["node_MiBps"] = mib / node_seconds;
    state.counters["curl_MiBps"] = mib / curl_seconds;
    state.counters["curl_plain_MiBps"] = mib / curl_plain_seconds;
    g.vs_curl = std::min(curl_seconds, curl_plain_seconds) / node_seconds;
    state.counters["vs_curl"] = g.vs_curl;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize) * state.iterations());
}
BENCHMARK(BM_UploadArtifactInParts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of the transfer itself: the whole file in one PUT through the same client, with no
// parts, no hashing and one connection.
void BM_SinglePutFloor(benchmark::State& state) {
    auto client = node::graph::relay_client(node::rt::Timings{}, g.ca_pem).value();
    for (auto _ : state) {
        asio::io_context ioc;
        bool ok = false;
        auto start = std::chrono::steady_clock::now();
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                node::net::Request request("PUT", base_url() + "/artifacts/floor", {},
                                           node::net::FileBody(g.file, 0, kFileSize));
                auto response = co_await client.open(std::move(request));
                ok = response.ok() && response->head().success();
            },
            asio::detached);
        ioc.run();
        if (!ok)
            state.SkipWithError("upload failed");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize) * state.iterations());
}
BENCHMARK(BM_SinglePutFloor)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HashFile(benchmark::State& state) {
    double node_seconds = 0;
    double openssl_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto identity = node::core::file_sha256(g.file);
        double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!identity.ok())
            state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(identity);
        node_seconds += spent;
        state.SetIterationTime(spent);
        openssl_seconds += seconds_of("openssl dgst -sha256 " + g.file.string() + " > /dev/null");
    }
    double mib =
        static_cast<double>(kFileSize) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["node_MiBps"] = mib / node_seconds;
    state.counters["openssl_MiBps"] = mib / openssl_seconds;
    g.vs_openssl = openssl_seconds / node_seconds;
    state.counters["vs_openssl"] = g.vs_openssl;
    state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize) * state.iterations());
}
BENCHMARK(BM_HashFile)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The endpoint is forked first, while the process has one thread.
    start_server();
    make_file();
    // Warm the page cache so both sides of each comparison read the file from memory.
    (void)node::core::file_sha256(g.file);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The figures of the benchmarks that ran, beside their goals.
    if (g.vs_curl > 0)
        std::printf("upload in parts vs curl: %.2fx (goal >= 0.90)\n", g.vs_curl);
    if (g.vs_openssl > 0)
        std::printf("hashing vs openssl dgst -sha256: %.2fx (goal >= 0.95)\n", g.vs_openssl);
    ::kill(g.server, SIGKILL);
    ::waitpid(g.server, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(g.dir, ignored);
    return 0;
}
