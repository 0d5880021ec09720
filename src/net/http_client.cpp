#include "net/http_client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "net/http_headers.hpp"
#include "net/http_url.hpp"
#include "net/resolve.hpp"
#include "net/tls_context.hpp"

namespace node::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A file range being sent: the caller's open file, or the path opened here.
class OpenFileBody {
public:
    core::Status open(const FileBody& body) {
        const std::string path = body.path.string();
        if (body.file) {
            file_ = body.file;
        } else {
            auto opened = core::ReadOnlyFile::open(body.path);
            if (!opened)
                return core::Error("cannot open " + path + ": " + opened.error().message());
            file_ = std::move(*opened);
        }
        auto size_now = file_->size();
        if (!size_now)
            return core::Error("cannot read the size of " + path + ": " +
                               size_now.error().message());
        const std::uint64_t size = *size_now;
        if (body.offset > size)
            return core::Error("request body range starts beyond the end of " + path);
        offset_ = body.offset;
        length_ = body.length.value_or(size - body.offset);
        if (length_ > size - body.offset) {
            return core::Error("request body range goes beyond the end of " + path);
        }
        return {};
    }

    std::uint64_t length() const { return length_; }

    // The next piece of the range into `buf`; 0 once the range has been read.
    core::Result<std::size_t> read(char* buf, std::size_t cap) {
        if (sent_ == length_)
            return std::size_t{0};
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, length_ - sent_));
        NODE_TRY(std::size_t n, file_->read_some_at(buf, want, offset_ + sent_));
        if (n == 0)
            return core::Error("request body file " + file_->path().string() + " ended early");
        sent_ += n;
        return n;
    }

private:
    std::shared_ptr<const core::ReadOnlyFile> file_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t sent_ = 0;
};

bool is_followed_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_body(const RequestBody& body) {
    return !std::holds_alternative<std::monostate>(body);
}

void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const Header& h) {
        for (std::string_view n : names) {
            if (iequals(h.name, n))
                return true;
        }
        return false;
    });
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (iequals(h.name, name))
            return std::string_view(h.value);
    }
    return std::nullopt;
}

struct HttpClient::Impl {
    ClientOptions options;
    std::shared_ptr<asio::ssl::context> tls;
    // Names this client (and its copies) among the idle connections; 0 when it keeps none.
    std::uint64_t reuse_id = 0;
};

struct StreamedResponse::Connection {
    using Plain = beast::tcp_stream;
    using Secure = asio::ssl::stream<beast::tcp_stream>;

    Connection(const asio::any_io_executor& ex, const HttpUrl& url,
               std::shared_ptr<asio::ssl::context> ctx, std::optional<Clock::time_point> dl,
               const ClientOptions& options)
        : stream(make_stream(ex, url.tls, ctx.get())),
          tls(std::move(ctx)),
          deadline(dl),
          inactivity(options.inactivity_timeout),
          origin(url.origin()) {
        if (options.connect_timeout)
            connect_deadline = earliest(deadline, Clock::now() + *options.connect_timeout);
        // Reads of one socket read each take what the buffer has room for: room for a whole
        // piece keeps them from going byte-sized over TLS.
        if (inactivity)
            buffer.reserve(kChunkSize);
        fresh_parser();
    }

    static std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                                     Clock::time_point b) {
        return a ? std::min(*a, b) : b;
    }

    void fresh_parser() {
        parser.emplace();
        // Streamed bodies have no size limit here: callers that cap a body count what they read.
        parser->body_limit(boost::none);
    }

    static std::variant<Plain, Secure> make_stream(const asio::any_io_executor& ex, bool secure,
                                                   asio::ssl::context* ctx) {
        if (secure)
            return std::variant<Plain, Secure>(std::in_place_index<1>, ex, *ctx);
        return std::variant<Plain, Secure>(std::in_place_index<0>, ex);
    }

    beast::tcp_stream& lowest() {
        return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); },
                          stream);
    }

    // Every operation runs under the exchange's one deadline, when there is one, and under the
    // inactivity limit counted afresh from the start of the operation.
    void arm() {
        std::optional<Clock::time_point> until = deadline;
        if (inactivity)
            until = earliest(until, Clock::now() + *inactivity);
        expire(until);
    }

    // Setting up the connection runs under the connect limit instead of the inactivity limit.
    void arm_connect() { expire(connect_deadline ? connect_deadline : deadline); }

    void expire(std::optional<Clock::time_point> until) {
        if (until) {
            lowest().expires_at(*until);
        } else {
            lowest().expires_never();
        }
    }

    bool timed_out(const error_code& ec) const {
        return ec == beast::error::timeout || (deadline && Clock::now() >= *deadline);
    }

    core::Error failure(std::string_view what, const error_code& ec) const {
        if (timed_out(ec))
            return core::Error("HTTP request to " + origin + " timed out");
        return core::Error(std::string(what) + " " + origin + ": " + ec.message());
    }

    std::variant<Plain, Secure> stream;
    std::shared_ptr<asio::ssl::context> tls;  // outlives the stream that refers to it
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> connect_deadline;
    std::optional<Clock::duration> inactivity;
    std::string origin;
    beast::flat_buffer buffer;
    // One parser per message; an interim answer is followed by a fresh one for the final answer.
    std::optional<http::response_parser<http::buffer_body>> parser;
    ResponseHead head;
    bool done = false;
    bool keep_alive = false;
    std::uint64_t reuse_id = 0;  // the owning client's, or 0: closed when the response goes

    // Whether the connection can carry another request: the owner keeps connections, the answer
    // was read to its very end with nothing after it, and the server did not ask to close.
    bool reusable() const { return reuse_id != 0 && done && keep_alive && buffer.size() == 0; }

    // Ready for the next request of the same client, under that request's deadline.
    void prepare_for_reuse(std::optional<Clock::time_point> dl) {
        deadline = dl;
        head = ResponseHead{};
        done = false;
        keep_alive = false;
        fresh_parser();
    }
};

namespace {

// The idle connections of the clients that keep them, per execution context. They live in a
// service of the context so that they go away with it, before its reactor, even when a client
// outlives the context it was used on. Only the context's own thread touches them.
class IdleConnections : public asio::execution_context::service {
public:
    using Connection = StreamedResponse::Connection;
    static inline asio::execution_context::id id;
    static constexpr std::size_t kMaxIdle = 4;

    explicit IdleConnections(asio::execution_context& ctx) : service(ctx) {}

    static IdleConnections& of(const asio::any_io_executor& ex) {
        return asio::use_service<IdleConnections>(asio::query(ex, asio::execution::context));
    }

    void put(std::unique_ptr<Connection> connection) {
        idle_.push_back(std::move(connection));
        if (idle_.size() > kMaxIdle)
            idle_.pop_front();
    }

    // The most recently parked connection of `reuse_id` to `origin` that the server has not closed
    // meanwhile; closed or unexpected ones are dropped on the way.
    std::unique_ptr<Connection> take(std::uint64_t reuse_id, const std::string& origin) {
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->reuse_id != reuse_id || (*it)->origin != origin)
                continue;
            std::unique_ptr<Connection> found = std::move(*it);
            idle_.erase(std::next(it).base());
            if (still_open(*found))
                return found;
            return nullptr;
        }
        return nullptr;
    }

private:
    void shutdown() override { idle_.clear(); }

    // An idle connection must have nothing to read: a closed one reads its end, and bytes the
    // server sent unasked (a close alert, a stray answer) make it unfit for the next exchange.
    static bool still_open(Connection& c) {
        char byte;
        const int fd = c.lowest().socket().native_handle();
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    std::deque<std::unique_ptr<Connection>> idle_;
};

}  // namespace

namespace {

using Connection = StreamedResponse::Connection;

asio::awaitable<core::Status> connect(Connection& c, const HttpUrl& url) {
    auto [rec, endpoints] = co_await resolve_host(
        url.host, url.port, url.host_is_ip, c.connect_deadline ? c.connect_deadline : c.deadline);
    if (rec) {
        if (c.timed_out(rec))
            co_return c.failure("", rec);
        co_return core::Error("cannot resolve " + url.host + ": " + rec.message());
    }

    c.arm_connect();
    auto [cec, endpoint] = co_await c.lowest().async_connect(endpoints, kTuple);
    (void)endpoint;
    if (cec)
        co_return c.failure("cannot connect to", cec);
    // Requests go out as a head and a body in separate writes; without this each small request
    // waits on the peer's delayed acknowledgement. Failing to set it only costs speed.
    boost::system::error_code nodelay_ignored;
    c.lowest().socket().set_option(asio::ip::tcp::no_delay(true), nodelay_ignored);

    if (auto* secure = std::get_if<Connection::Secure>(&c.stream)) {
        NODE_CO_CHECK(set_peer_name(secure->native_handle(), url.host, url.host_is_ip));
        c.arm_connect();
        auto [hec] = co_await secure->async_handshake(asio::ssl::stream_base::client, kTuple);
        if (hec) {
            std::string why = verify_failure(secure->native_handle());
            if (!why.empty() && !c.timed_out(hec)) {
                co_return core::Error("TLS handshake with " + c.origin +
                                      " failed: certificate verify failed: " + why);
            }
            co_return c.failure("TLS handshake failed with", hec);
        }
    }
    co_return core::Status{};
}

template <class Stream>
asio::awaitable<std::tuple<error_code, std::size_t>> write_buffer(Stream& s, asio::const_buffer b) {
    return asio::async_write(s, b, kTuple);
}

asio::awaitable<core::Status> write_request(Connection& c, const HttpUrl& url,
                                            const Request& request) {
    std::optional<OpenFileBody> file;
    std::uint64_t length = 0;
    if (const auto* f = std::get_if<FileBody>(&request.body)) {
        file.emplace();
        NODE_CO_CHECK(file->open(*f));
        length = file->length();
    } else if (const auto* s = std::get_if<std::string>(&request.body)) {
        length = s->size();
    }

    http::request<http::empty_body> req;
    req.version(11);
    req.method_string(request.method);
    req.target(url.target);
    req.set(http::field::host, url.host_header());
    bool length_given = false;
    for (const Header& h : request.headers) {
        if (iequals(h.name, "Content-Length")) {
            if (h.value != std::to_string(length)) {
                co_return core::Error("Content-Length header does not match the request body");
            }
            length_given = true;
        }
        req.insert(h.name, h.value);
    }
    bool wants_length = has_body(request.body) || request.method == "POST" ||
                        request.method == "PUT" || request.method == "PATCH";
    if (!length_given && wants_length)
        req.set(http::field::content_length, std::to_string(length));

    // The head goes out through Beast's serializer; the body follows as raw bytes, so a file body
    // streams from the descriptor without a body type of its own.
    c.arm();
    http::request_serializer<http::empty_body> head(req);
    auto [wec, wn] = co_await std::visit(
        [&](auto& s) { return http::async_write_header(s, head, kTuple); }, c.stream);
    (void)wn;
    if (wec)
        co_return c.failure("error sending request to", wec);

    if (const auto* s = std::get_if<std::string>(&request.body); s && !s->empty()) {
        c.arm();
        auto [bec, bn] = co_await std::visit(
            [&](auto& st) { return write_buffer(st, asio::buffer(*s)); }, c.stream);
        (void)bn;
        if (bec)
            co_return c.failure("error sending request body to", bec);
    } else if (file) {
        std::string buf(kChunkSize, '\0');
        for (;;) {
            NODE_CO_TRY(std::size_t n, file->read(buf.data(), buf.size()));
            if (n == 0)
                break;
            c.arm();
            auto [bec, bn] = co_await std::visit(
                [&](auto& st) { return write_buffer(st, asio::buffer(buf.data(), n)); }, c.stream);
            (void)bn;
            if (bec)
                co_return c.failure("error sending request body to", bec);
        }
    }
    co_return core::Status{};
}

asio::awaitable<core::Status> read_head(Connection& c, const Request& request) {
    for (;;) {
        if (request.method == "HEAD")
            c.parser->skip(true);
        c.arm();
        auto [ec, n] = co_await std::visit(
            [&](auto& s) { return http::async_read_header(s, c.buffer, *c.parser, kTuple); },
            c.stream);
        (void)n;
        if (ec)
            co_return c.failure("error reading response from", ec);
        // A server may send interim answers (100 Continue, 103 Early Hints) before the final one,
        // asked for or not; they carry no body and are not the answer to the request.
        const unsigned status = c.parser->get().result_int();
        if (status >= 100 && status <= 199 && status != 101) {
            c.fresh_parser();
            continue;
        }
        break;
    }
    const auto& msg = c.parser->get();
    c.head.status = msg.result_int();
    c.head.reason = std::string(msg.reason());
    for (const auto& field : msg) {
        c.head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    if (auto len = c.parser->content_length())
        c.head.content_length = *len;
    c.keep_alive = msg.keep_alive();
    c.done = c.parser->is_done();
    co_return core::Status{};
}

// One request up to the response head: on an idle connection of this client to the same origin
// when there is one, else on a fresh connection. A request that fails on a reused connection is
// not sent again here: its caller's own retries decide, as for any other transport failure.
asio::awaitable<core::Result<std::unique_ptr<Connection>>> exchange(
    const HttpClient::Impl& impl, const HttpUrl& url, const Request& request,
    std::optional<Clock::time_point> deadline) {
    auto ex = co_await asio::this_coro::executor;
    if (impl.reuse_id != 0) {
        if (auto idle = IdleConnections::of(ex).take(impl.reuse_id, url.origin())) {
            idle->prepare_for_reuse(deadline);
            NODE_CO_CHECK(co_await write_request(*idle, url, request));
            NODE_CO_CHECK(co_await read_head(*idle, request));
            co_return idle;
        }
    }
    auto conn = std::make_unique<Connection>(ex, url, url.tls ? impl.tls : nullptr, deadline,
                                             impl.options);
    conn->reuse_id = impl.reuse_id;
    NODE_CO_CHECK(co_await connect(*conn, url));
    NODE_CO_CHECK(co_await write_request(*conn, url, request));
    NODE_CO_CHECK(co_await read_head(*conn, request));
    co_return conn;
}

}  // namespace

StreamedResponse::StreamedResponse(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
StreamedResponse::StreamedResponse(StreamedResponse&&) noexcept = default;
StreamedResponse& StreamedResponse::operator=(StreamedResponse&&) noexcept = default;
StreamedResponse::~StreamedResponse() {
    // A connection whose answer was read to its end goes back to its client for the next request;
    // any other (failed, half read, or asked to close) is closed here.
    if (connection_ && connection_->reusable()) {
        auto ex = connection_->lowest().get_executor();
        IdleConnections::of(ex).put(std::move(connection_));
    }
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
            auto [rec, n] = co_await std::visit(
                [&](auto& s) { return http::async_read(s, c.buffer, *c.parser, kTuple); },
                c.stream);
            (void)n;
            ec = rec;
        } else {
            // Under an inactivity limit each wait covers one read from the socket, so a slow body
            // that keeps arriving is never cut; the reads go on until the piece is full or the
            // body ends, so pieces stay large however the bytes arrive.
            for (;;) {
                c.arm();
                auto [rec, n] = co_await std::visit(
                    [&](auto& s) { return http::async_read_some(s, c.buffer, *c.parser, kTuple); },
                    c.stream);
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

core::Result<HttpClient> HttpClient::make_default(std::string extra_ca_pem) {
    ClientOptions options;
    options.extra_ca_pem = std::move(extra_ca_pem);
    return make(std::move(options));
}

core::Result<HttpClient> HttpClient::make_transfer(std::string extra_ca_pem,
                                                   std::chrono::steady_clock::duration deadline) {
    ClientOptions options;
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
        const ResponseHead& head = conn->head;
        auto location = head.header("Location");
        if (options.max_redirects == 0 || !is_followed_redirect(head.status) || !location) {
            co_return StreamedResponse(std::move(conn));
        }
        if (redirects == options.max_redirects) {
            co_return core::Error("too many redirects (more than " +
                                  std::to_string(options.max_redirects) + ") from " + url.origin());
        }
        NODE_CO_TRY(HttpUrl next, resolve_location(url, *location));
        if (options.https_only && !next.tls) {
            co_return core::Error("redirect from " + url.origin() + " leads away from https://");
        }
        bool cross_origin = !url.same_origin(next);
        if (head.status == 307 || head.status == 308) {
            // These keep method and body. A body meant for one origin is never handed to another.
            if (cross_origin && has_body(request.body)) {
                co_return core::Error("redirect from " + url.origin() + " to " + next.origin() +
                                      " would resend the request body; not followed");
            }
        } else {
            if (request.method != "HEAD")
                request.method = "GET";
            request.body = std::monostate{};
            remove_headers(request.headers, {"Content-Length", "Content-Type", "Content-Encoding"});
        }
        if (cross_origin) {
            remove_headers(request.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
        }
        url = std::move(next);
        request.url = url.text;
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
