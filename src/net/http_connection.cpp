#include "net/detail/http_connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <utility>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "net/detail/connect.hpp"
#include "net/detail/http_headers.hpp"

namespace node::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using Connection = StreamedResponse::Connection;

namespace {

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

// The idle connections of the clients that keep them, per execution context. They live in a
// service of the context so that they go away with it, before its reactor, even when a client
// outlives the context it was used on. Only the context's own thread touches them.
class IdleConnections : public asio::execution_context::service {
public:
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

asio::awaitable<core::Status> connect(Connection& c, const HttpUrl& url) {
    const detail::SetUpLimit limit(c.origin, "HTTP request to",
                                   c.connect_deadline ? c.connect_deadline : c.deadline);
    co_return co_await detail::open_connection(
        c.lowest(), std::get_if<Connection::Secure>(&c.stream), url, limit);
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

    // From the first byte on, the server may get the whole request and act on it, even when this
    // side never learns that the last byte left.
    if (request.on_sent)
        request.on_sent();

    // The head goes out through Beast's serializer; the body follows as raw bytes, so a file body
    // streams from the descriptor without a body type of its own.
    c.arm();
    http::request_serializer<http::empty_body> head(req);
    auto [wec, wn] =
        co_await c.on_stream([&](auto& s) { return http::async_write_header(s, head, kTuple); });
    (void)wn;
    if (wec)
        co_return c.failure("error sending request to", wec);

    if (const auto* s = std::get_if<std::string>(&request.body); s && !s->empty()) {
        c.arm();
        auto [bec, bn] =
            co_await c.on_stream([&](auto& st) { return write_buffer(st, asio::buffer(*s)); });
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
            auto [bec, bn] = co_await c.on_stream(
                [&](auto& st) { return write_buffer(st, asio::buffer(buf.data(), n)); });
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
        auto [ec, n] = co_await c.on_stream(
            [&](auto& s) { return http::async_read_header(s, c.buffer, *c.parser, kTuple); });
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

}  // namespace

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
    auto conn =
        std::make_unique<Connection>(ex, url, url.tls ? impl.tls : nullptr, deadline, impl.options);
    conn->reuse_id = impl.reuse_id;
    NODE_CO_CHECK(co_await connect(*conn, url));
    NODE_CO_CHECK(co_await write_request(*conn, url, request));
    NODE_CO_CHECK(co_await read_head(*conn, request));
    co_return conn;
}

void park_idle(std::unique_ptr<Connection> connection) {
    auto ex = connection->lowest().get_executor();
    IdleConnections::of(ex).put(std::move(connection));
}

}  // namespace node::net
