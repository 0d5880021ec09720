/*
 * Runs a scripted HTTP or HTTPS server as coroutines on the caller's io_context. An accept loop
 * starts one session per connection; the session does the TLS handshake if there is an identity,
 * then reads a request, logs it, takes the next reply from the queue and plays it out until the
 * reply or the client ends the connection. All connections share one state object with the reply
 * queue, the request log and the body records, and each coroutine keeps it alive. Nothing is
 * locked, so calls on the server must not run at the same time as the context on another thread.
 */
#include "fakes/fake_http_server.hpp"
#include "fakes/loopback.hpp"

#include <deque>
#include <list>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace node::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// Makes each awaited operation hand back its error code as a value instead of throwing, so a
// client that hangs up is an ordinary branch in the coroutines below.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast matters: std::tolower is undefined for negative values, which a plain char
        // above 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequal(n, name))
            return v;
    }
    return std::nullopt;
}

FakeReply FakeReply::ok(std::string body) {
    return with_status(200, std::move(body));
}
FakeReply FakeReply::with_status(unsigned status, std::string body) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}
FakeReply FakeReply::redirect(unsigned status, std::string location) {
    FakeReply r = with_status(status, "moved");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}
FakeReply FakeReply::stall() {
    FakeReply r;
    r.kind = Kind::stall;
    return r;
}
FakeReply FakeReply::close_at_once() {
    FakeReply r;
    r.kind = Kind::close_at_once;
    return r;
}
FakeReply FakeReply::cut_body(std::string partial, std::uint64_t declared_length) {
    FakeReply r;
    r.kind = Kind::cut_body;
    r.body = std::move(partial);
    r.declared_length = declared_length;
    return r;
}
FakeReply FakeReply::stall_body(std::string partial, std::uint64_t declared_length) {
    // Same fields as a cut body; only the kind differs, and it decides whether the connection
    // closes or stays open after the partial body.
    FakeReply r = cut_body(std::move(partial), declared_length);
    r.kind = Kind::stall_body;
    return r;
}
FakeReply FakeReply::trickle(std::string body, std::size_t pieces, std::chrono::milliseconds gap) {
    FakeReply r = ok(std::move(body));
    r.pieces = pieces;
    r.gap = gap;
    return r;
}
// The body itself stays empty: serve() builds the bytes piece by piece, so a huge reply never sits
// in memory as a whole.
FakeReply FakeReply::large(std::uint64_t bytes) {
    FakeReply r;
    r.generated_bytes = bytes;
    return r;
}

// Works on a copy, so it can be chained onto any factory's result. The hold is looked at before
// the kind, so a held close or stall waits too.
FakeReply FakeReply::hold() const {
    FakeReply r = *this;
    r.held = true;
    return r;
}

// Must be owned by a shared_ptr, because serve() and accept_loop() call shared_from_this().
struct FakeHttpServer::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::io_context& ioc) : acceptor(ioc) {}

    tcp::acceptor acceptor;
    std::optional<asio::ssl::context> tls;
    // One queue for all connections: replies go out in the order in which requests finish
    // arriving, whichever connection they come on.
    std::deque<FakeReply> replies;
    std::vector<FakeRequest> log;
    std::vector<SentBody> bodies;
    std::list<std::weak_ptr<tcp::socket>> sockets;       // for stop(); the sessions own them
    std::list<std::weak_ptr<asio::steady_timer>> holds;  // held replies waiting for release
    // Set once by stop() and never cleared. Coroutines check it again after a wait, since the
    // server may have stopped in the meantime.
    bool stopped = false;
    std::size_t accepted = 0;
    std::function<void()> connection_hook;

    FakeReply next_reply() {
        if (replies.empty())
            return FakeReply::with_status(404, "no scripted reply");
        FakeReply r = std::move(replies.front());
        replies.pop_front();
        return r;
    }

    // A true result means failure. The count grows by what was written even when the write fails
    // midway, and for chunked replies it includes the framing passed in as data.
    template <class Stream>
    static asio::awaitable<error_code> write_all(Stream& s, std::string_view data,
                                                 std::uint64_t* counted = nullptr) {
        auto [ec, n] =
            co_await asio::async_write(s, asio::buffer(data.data(), data.size()), kTuple);
        if (counted != nullptr)
            *counted += n;
        co_return ec;
    }

    // Enters what went out of one reply's body once the reply is over, however it ended (also when
    // its frame is destroyed with the io_context, so it holds the server state itself).
    struct BodyRecord {
        std::shared_ptr<Impl> owner;
        SentBody body;
        ~BodyRecord() { owner->bodies.push_back(body); }
    };

    // Waits for bytes the client never sends: ends when it hangs up or on stop().
    static asio::awaitable<void> wait_for_hangup(tcp::socket& socket) {
        char byte;
        // Reads the raw socket even under TLS, so the record a TLS client sends on closing ends
        // the wait as well. The result is dropped because any outcome means the reply is over.
        co_await socket.async_read_some(asio::buffer(&byte, 1), kTuple);
    }

    // Answers requests on one connection until the client closes it or a reply ends it.
    template <class Stream>
    asio::awaitable<void> serve(Stream& stream, tcp::socket& socket) {
        // Lives across requests because a read may already pull in the start of the next one. The
        // parser is new each time, since it takes a single message.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // Beast limits request bodies to 1 MB by default; without this a larger upload would
            // fail the read and never reach the log.
            parser.body_limit(boost::none);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
            (void)n;
            if (ec)
                co_return;
            const auto& msg = parser.get();
            FakeRequest logged;
            logged.method = std::string(msg.method_string());
            logged.target = std::string(msg.target());
            for (const auto& f : msg) {
                logged.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            }
            logged.body = msg.body();
            // Logged before a reply is chosen, so a test can see a request whose answer is still
            // held or stalled.
            log.push_back(std::move(logged));

            FakeReply reply = next_reply();
            if (reply.held && !stopped) {
                // A timer that never expires by itself serves as the gate: release_held() cancels
                // it, which completes the wait. The list keeps only a weak pointer, so this frame
                // decides how long the timer lives.
                auto hold = std::make_shared<asio::steady_timer>(
                    socket.get_executor(), asio::steady_timer::time_point::max());
                holds.push_back(hold);
                co_await hold->async_wait(kTuple);
                if (stopped)
                    co_return;
            }
            if (reply.kind == FakeReply::Kind::close_at_once)
                co_return;
            if (reply.kind == FakeReply::Kind::stall) {
                co_await wait_for_hangup(socket);
                co_return;
            }
            if (reply.interim && co_await write_all(stream,
                                                    "HTTP/1.1 100 Continue\r\n\r\n"
                                                    "HTTP/1.1 103 Early Hints\r\n"
                                                    "Link: </style.css>; rel=preload\r\n\r\n"))
                co_return;
            http::response<http::empty_body> res;
            res.version(11);
            res.result(reply.status);
            for (const auto& [name, value] : reply.headers)
                res.insert(name, value);
            std::uint64_t length =
                reply.generated_bytes > 0 ? reply.generated_bytes : reply.body.size();
            bool partial = reply.kind == FakeReply::Kind::cut_body ||
                           reply.kind == FakeReply::Kind::stall_body;
            if (partial)
                length = reply.declared_length;
            // Chunked wins over both length settings. Using set() after the scripted headers
            // replaces a Content-Length given among them, whereas insert() above keeps repeated
            // names such as several cookies.
            if (reply.chunked)
                res.set(http::field::transfer_encoding, "chunked");
            else if (!reply.no_length)
                res.set(http::field::content_length, std::to_string(length));
            // Wraps data as one chunk with its size in hex: "abc" becomes "3\r\nabc\r\n", and
            // 100000 bytes start with "186a0". Callers pass only non-empty data, because a chunk
            // of size zero would end the body.
            auto frame = [&](std::string_view data) {
                if (!reply.chunked)
                    return std::string(data);
                std::ostringstream out;
                out << std::hex << data.size() << "\r\n" << data << "\r\n";
                return out.str();
            };
            // Only the head goes through Beast: it would end a chunked body by itself.
            http::response_serializer<http::empty_body> head(res);
            auto [wec, wn] = co_await http::async_write_header(stream, head, kTuple);
            (void)wn;
            if (wec)
                co_return;
            // Created only after the head went out, so replies that stall, close at once or fail
            // earlier leave no entry. Its destructor files the entry on every exit from here on.
            BodyRecord record{shared_from_this(), {}};
            std::uint64_t* counted = &record.body.bytes;
            // The body source is chosen in this order: generated bytes, then pieces, then the
            // plain body. A size of 250000 goes out as 100000, 100000 and 50000.
            if (reply.generated_bytes > 0) {
                std::string chunk;
                for (std::uint64_t sent = 0; sent < reply.generated_bytes;) {
                    std::uint64_t n = std::min<std::uint64_t>(100000, reply.generated_bytes - sent);
                    chunk.resize(n);
                    for (std::uint64_t i = 0; i < n; ++i)
                        chunk[i] = generated_byte(sent + i);
                    if (co_await write_all(stream, frame(chunk), counted))
                        co_return;
                    sent += n;
                }
            } else if (reply.pieces > 0) {
                asio::steady_timer timer(socket.get_executor());
                // Rounds up so that the pieces never exceed the number asked for: 10 bytes in 4
                // pieces gives 3, 3, 3 and 1.
                const std::size_t each = (reply.body.size() + reply.pieces - 1) / reply.pieces;
                for (std::size_t at = 0; at < reply.body.size(); at += each) {
                    timer.expires_after(reply.gap);
                    auto [tec] = co_await timer.async_wait(kTuple);
                    // stop() does not cancel this timer, so the flag is what ends the transfer
                    // once the current gap has passed.
                    if (tec || stopped)
                        co_return;
                    const std::string piece = frame(reply.body.substr(at, each));
                    if (co_await write_all(stream, piece, counted))
                        co_return;
                }
            } else if (!reply.body.empty()) {
                if (co_await write_all(stream, frame(reply.body), counted))
                    co_return;
            }
            if (reply.chunked && co_await write_all(stream, "0\r\n\r\n", counted))
                co_return;
            // Set before the hangup wait below, so a stalled body whose partial text was sent
            // counts as whole even though the client then leaves.
            record.body.whole = true;
            if (reply.kind == FakeReply::Kind::stall_body)
                co_await wait_for_hangup(socket);
            // After a short body or one without a length, only closing tells the client that it is
            // over. Other replies loop to serve the next request on the same connection.
            if (partial || reply.no_length)
                co_return;
        }
    }

    // Each coroutine holds the server state from its creation on, not from its first resumption:
    // a server destroyed before the context runs must not leave a frame pointing at freed state.
    asio::awaitable<void> session(std::shared_ptr<tcp::socket> socket, std::shared_ptr<Impl> keep) {
        (void)keep;
        if (tls) {
            asio::ssl::stream<tcp::socket&> stream(*socket, *tls);
            auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
            if (!ec)
                co_await serve(stream, *socket);
        } else {
            co_await serve(*socket, *socket);
        }
        // Errors are ignored because the client or stop() may have closed the socket already.
        error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
    }

    asio::awaitable<void> accept_loop(std::shared_ptr<Impl> keep) {
        (void)keep;
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(acceptor.get_executor());
            auto [ec] = co_await acceptor.async_accept(*socket, kTuple);
            // An accept can complete just before stop() and resume after it. That socket is not in
            // the list yet, so returning here is what closes it.
            if (ec || stopped)
                co_return;
            ++accepted;
            if (connection_hook)
                connection_hook();
            // Drops the entries of finished sessions, so the list does not grow with every
            // connection a long test makes.
            std::erase_if(sockets, [](const auto& w) { return w.expired(); });
            sockets.push_back(socket);
            asio::co_spawn(acceptor.get_executor(), session(socket, shared_from_this()),
                           asio::detached);
        }
    }
};

FakeHttpServer::FakeHttpServer(asio::io_context& ioc, std::optional<TlsIdentity> tls)
    : impl_(std::make_shared<Impl>(ioc)) {
    use_server_identity(impl_->tls, tls);
    // Listening starts in the constructor, before the context runs, so a test can ask for the port
    // and build URLs right away.
    listen_on_loopback(impl_->acceptor);
    asio::co_spawn(ioc, impl_->accept_loop(impl_), asio::detached);
}

FakeHttpServer::~FakeHttpServer() {
    stop();
}

unsigned short FakeHttpServer::port() const {
    // Needs an open acceptor: local_endpoint() throws once stop() has closed it, and the URL
    // helpers depend on this call.
    return impl_->acceptor.local_endpoint().port();
}

std::string FakeHttpServer::url(std::string_view target) const {
    return url_with_host("127.0.0.1", target);
}

std::string FakeHttpServer::url_with_host(std::string_view host, std::string_view target) const {
    std::string s = impl_->tls ? "https://" : "http://";
    s += host;
    s += ':';
    s += std::to_string(port());
    // Appended as it is, so the target must bring its own leading slash.
    s += target;
    return s;
}

void FakeHttpServer::push(FakeReply reply) {
    impl_->replies.push_back(std::move(reply));
}

const std::vector<FakeRequest>& FakeHttpServer::requests() const {
    // A reference to the live log: it grows as requests arrive, and growth can invalidate
    // references to single entries.
    return impl_->log;
}

// Cancelling only queues the wake-up; the replies go out when the context next runs. Replies that
// become held later need another call.
void FakeHttpServer::release_held() {
    for (auto& weak : impl_->holds) {
        if (auto t = weak.lock())
            t->cancel();
    }
    impl_->holds.clear();
}

const std::vector<SentBody>& FakeHttpServer::sent_bodies() const {
    return impl_->bodies;
}

std::size_t FakeHttpServer::connections() const {
    return impl_->accepted;
}

void FakeHttpServer::on_connection(std::function<void()> hook) {
    impl_->connection_hook = std::move(hook);
}

void FakeHttpServer::stop() {
    if (impl_->stopped)
        return;
    // Must come before release_held(): the woken sessions check the flag and end instead of
    // sending their replies.
    impl_->stopped = true;
    release_held();
    error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& weak : impl_->sockets) {
        // Closing makes pending reads and writes fail, which lets each session run to its end when
        // the context next runs.
        if (auto s = weak.lock())
            s->close(ignored);
    }
}

}  // namespace node::fakes
