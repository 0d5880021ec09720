#include "net/http_client.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "net/detail/http_connection.hpp"
#include "net/detail/http_headers.hpp"
#include "net/detail/http_redirect.hpp"
#include "net/detail/tls_context.hpp"
#include "net/errc.hpp"
#include "net/http_url.hpp"
#include "rt/timings.hpp"

namespace node::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (iequals(h.name, name))
            return std::string_view(h.value);
    }
    return std::nullopt;
}

using Connection = StreamedResponse::Connection;

StreamedResponse::StreamedResponse(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
StreamedResponse::StreamedResponse(StreamedResponse&&) noexcept = default;
StreamedResponse& StreamedResponse::operator=(StreamedResponse&&) noexcept = default;
StreamedResponse::~StreamedResponse() {
    // A connection whose answer was read to its end goes back to its client for the next request;
    // any other (failed, half read, or asked to close) is closed here.
    if (connection_ && connection_->reusable())
        park_idle(std::move(connection_));
}

const ResponseHead& StreamedResponse::head() const {
    return connection_->head;
}

asio::awaitable<core::Result<std::optional<std::string>>> StreamedResponse::next_chunk() {
    Connection& c = *connection_;
    std::string chunk(kChunkSize, '\0');
    while (!c.done) {
        auto& body = c.parser->get().body();
        body.data = chunk.data();
        body.size = chunk.size();
        error_code ec;
        if (!c.inactivity) {
            c.arm();
            auto [rec, n] = co_await c.on_stream(
                [&](auto& s) { return http::async_read(s, c.buffer, *c.parser, kTuple); });
            (void)n;
            ec = rec;
        } else {
            // Under an inactivity limit each wait covers one read from the socket, so a slow body
            // that keeps arriving is never cut; the reads go on until the piece is full or the
            // body ends, so pieces stay large however the bytes arrive.
            for (;;) {
                c.arm();
                auto [rec, n] = co_await c.on_stream(
                    [&](auto& s) { return http::async_read_some(s, c.buffer, *c.parser, kTuple); });
                (void)n;
                ec = rec;
                if (ec || c.parser->is_done() || c.parser->get().body().size == 0)
                    break;
            }
        }
        if (ec == http::error::need_buffer)
            ec = {};
        // A TLS peer that closes without close_notify ends a body that runs to the end of the
        // connection; for a body of known length the parser itself reports the cut.
        if (ec == asio::ssl::error::stream_truncated && c.parser->need_eof()) {
            error_code eof_ec;
            c.parser->put_eof(eof_ec);
            ec = eof_ec;
        }
        if (ec)
            co_return c.failure("error reading response body from", ec);
        std::size_t got = chunk.size() - c.parser->get().body().size;
        c.done = c.parser->is_done();
        if (got > 0) {
            chunk.resize(got);
            co_return std::optional<std::string>(std::move(chunk));
        }
    }
    co_return std::optional<std::string>();
}

asio::awaitable<core::Status> StreamedResponse::read_into(
    std::function<core::Status(std::string_view)> sink) {
    for (;;) {
        NODE_CO_TRY(std::optional<std::string> chunk, co_await next_chunk());
        if (!chunk)
            co_return core::Status{};
        NODE_CO_CHECK(sink(*chunk));
    }
}

asio::awaitable<core::Result<std::string>> StreamedResponse::read_all(std::uint64_t cap) {
    auto too_large = [&] {
        return core::Error("response body from " + connection_->origin + " exceeds the limit of " +
                           std::to_string(cap) + " bytes");
    };
    if (head().content_length && *head().content_length > cap)
        co_return too_large();
    std::string body;
    for (;;) {
        NODE_CO_TRY(std::optional<std::string> chunk, co_await next_chunk());
        if (!chunk)
            co_return body;
        if (chunk->size() > cap - body.size())
            co_return too_large();
        body += *chunk;
    }
}

HttpClient::HttpClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

core::Result<HttpClient> HttpClient::make(ClientOptions options) {
    NODE_TRY(auto tls, make_client_tls_context(options.extra_ca_pem));
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->tls = std::move(tls);
    if (impl->options.reuse_connections) {
        static std::atomic<std::uint64_t> next_reuse_id{1};
        impl->reuse_id = next_reuse_id.fetch_add(1);
    }
    return HttpClient(std::move(impl));
}

ClientOptions ClientOptions::limited(const rt::Timings& timings) {
    ClientOptions options;
    options.connect_timeout = timings.http_connect;
    options.inactivity_timeout = timings.http_inactivity;
    return options;
}

core::Result<HttpClient> HttpClient::make_default(const rt::Timings& timings,
                                                  std::string extra_ca_pem) {
    ClientOptions options = ClientOptions::limited(timings);
    options.extra_ca_pem = std::move(extra_ca_pem);
    return make(std::move(options));
}

core::Result<HttpClient> HttpClient::make_transfer(const rt::Timings& timings,
                                                   std::string extra_ca_pem,
                                                   std::chrono::steady_clock::duration deadline) {
    ClientOptions options = ClientOptions::limited(timings);
    options.max_redirects = 0;
    options.deadline = deadline;
    options.https_only = true;
    options.reuse_connections = true;
    options.extra_ca_pem = std::move(extra_ca_pem);
    return make(std::move(options));
}

const ClientOptions& HttpClient::options() const {
    return impl_->options;
}

bool timed_out(const core::Error& error) {
    // Every kind of this module's own is a time-out: of the exchange, or of one phase of its
    // set-up.
    return error.kind().category() == errc_category();
}

core::Error name_timed_out(core::Error error, std::string_view context) {
    if (!timed_out(error))
        return error;
    std::string text = std::string(context) + ": " + error.message();
    return std::move(error).context(std::move(text));
}

namespace {

// The coroutines take the client's state as a parameter, so their frames own it from the moment
// they are created: an awaitable may start after the client object that made it is gone.
asio::awaitable<core::Result<StreamedResponse>> open_request(
    std::shared_ptr<const HttpClient::Impl> impl, Request request) {
    const ClientOptions& options = impl->options;
    NODE_CO_CHECK(check_request_fields(request));
    NODE_CO_TRY(HttpUrl url, parse_http_url(request.url));
    if (options.https_only && !url.tls) {
        co_return core::Error("this HTTP client accepts only https:// URLs");
    }
    std::optional<Clock::time_point> deadline;
    if (options.deadline)
        deadline = Clock::now() + *options.deadline;

    for (unsigned redirects = 0;; ++redirects) {
        NODE_CO_TRY(auto conn, co_await exchange(*impl, url, request, deadline));
        NODE_CO_TRY(std::optional<Redirect> next,
                    next_redirect(request, url, conn->head, options, redirects));
        if (!next)
            co_return StreamedResponse(std::move(conn));
        request = std::move(next->request);
        url = std::move(next->url);
    }
}

asio::awaitable<core::Result<Response>> send_request(std::shared_ptr<const HttpClient::Impl> impl,
                                                     Request request, std::uint64_t body_cap) {
    NODE_CO_TRY(StreamedResponse streamed,
                co_await open_request(std::move(impl), std::move(request)));
    NODE_CO_TRY(std::string body, co_await streamed.read_all(body_cap));
    Response response;
    static_cast<ResponseHead&>(response) = streamed.head();
    response.body = std::move(body);
    co_return response;
}

}  // namespace

asio::awaitable<core::Result<StreamedResponse>> HttpClient::open(Request request) const {
    return open_request(impl_, std::move(request));
}

asio::awaitable<core::Result<Response>> HttpClient::send(Request request,
                                                         std::uint64_t body_cap) const {
    return send_request(impl_, std::move(request), body_cap);
}

}  // namespace node::net
