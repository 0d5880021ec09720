#include "net/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/detail/connect.hpp"
#include "net/detail/http_headers.hpp"
#include "net/detail/tls_context.hpp"
#include "net/detail/ws_frame_guard.hpp"
#include "net/http_url.hpp"
#include "net/reason_phrase.hpp"

namespace node::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {
// Awaiting with this token returns the error code as the first tuple element instead of throwing,
// so each call has to test it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// After a message larger than this has been handed on, the read buffer gives its memory back: one
// large message must not keep the connection that large for the rest of its life.
constexpr std::size_t kKeptReadBuffer = 1u << 20;

// ws:// and wss:// name the same places as http:// and https://.
core::Result<HttpUrl> parse_ws_url(std::string_view text) {
    auto starts = [&](std::string_view prefix) {
        return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
    };
    if (starts("ws://"))
        return parse_http_url("http://" + std::string(text.substr(5)));
    if (starts("wss://"))
        return parse_http_url("https://" + std::string(text.substr(6)));
    return core::Error("WebSocket URL must begin with ws:// or wss://");
}
}  // namespace

// Gives the status alone, as in "WebSocket upgrade refused: 404 Not Found"; the body stays in its
// own field for the caller.
std::string WsUpgradeRefused::message() const {
    return "WebSocket upgrade refused: " + status_text(status);
}

// Everything one connection owns. The variant holds either the plain or the TLS stack, fixed at
// construction by the URL, and code common to both goes through std::visit. In each stack the
// frame guard sits directly below the WebSocket layer, so on wss it sees decrypted bytes.
struct WebSocket::State {
    using PlainLayer = detail::FrameGuardStream<beast::tcp_stream>;
    using SecureLayer = detail::FrameGuardStream<asio::ssl::stream<beast::tcp_stream>>;
    using Plain = websocket::stream<PlainLayer>;
    using Secure = websocket::stream<SecureLayer>;

    State(const asio::any_io_executor& ex, const HttpUrl& url,
          std::shared_ptr<asio::ssl::context> ctx, std::uint64_t max_frame)
        : tls(std::move(ctx)),
          ws(make_stream(ex, url.tls, tls.get(), max_frame)),
          origin((url.tls ? "wss" : "ws") + url.origin().substr(url.origin().find(':'))) {}

    static std::variant<Plain, Secure> make_stream(const asio::any_io_executor& ex, bool secure,
                                                   asio::ssl::context* ctx,
                                                   std::uint64_t max_frame) {
        // The stream is built inside the variant. Its arguments pass down to the frame guard,
        // which takes the frame limit first and the lower layer's arguments after it; ctx is
        // dereferenced only here, and may be null for ws.
        if (secure)
            return std::variant<Plain, Secure>(std::in_place_index<1>, max_frame, ex, *ctx);
        return std::variant<Plain, Secure>(std::in_place_index<0>, max_frame, ex);
    }

    // The TCP stream at the bottom of either stack, for what belongs to the socket: expiry, socket
    // options and the close in abort.
    beast::tcp_stream& lowest() {
        return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); },
                          ws);
    }

    // Meant for a connection known to have ended: without a stored failure it says that the
    // connection is closed.
    core::Error ended_error() const {
        if (failure)
            return *failure;
        return core::Error("WebSocket connection to " + origin + " is closed");
    }

    void set_close_limit(std::chrono::milliseconds limit) {
        std::visit([&](auto& s) { s.next_layer().set_close_limit(limit); }, ws);
    }

    std::shared_ptr<asio::ssl::context> tls;  // outlives the stream that refers to it
    std::variant<Plain, Secure> ws;
    std::string origin;
    beast::flat_buffer buffer;

    bool peer_closed = false;            // a close frame or the end of the stream was read
    std::optional<core::Error> failure;  // the first read or write failure, or the abort
    // Stays 0 until a close frame is read, and also when the stream ends without one.
    unsigned close_code = 0;
    // Called at most once for each time it is set; see the control callback in connect_websocket.
    std::function<void()> on_peer_close;
};

WebSocket::WebSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}
WebSocket::~WebSocket() = default;

namespace {

using State = WebSocket::State;

// Each operation owns the state from its creation, so it stays valid even when the handle that
// started it goes away while it is suspended.
asio::awaitable<core::Result<std::optional<WsFrame>>> read_frame(std::shared_ptr<State> s) {
    // A stored failure goes before the peer's close, so a read after abort reports the abort even
    // on a connection the peer had closed.
    if (s->failure)
        co_return *s->failure;
    if (s->peer_closed)
        co_return std::optional<WsFrame>();
    auto [ec, n] =
        co_await std::visit([&](auto& ws) { return ws.async_read(s->buffer, kTuple); }, s->ws);
    (void)n;
    if (ec) {
        // The code must be taken from the stream here, since close_code() later reads only the
        // stored copy.
        if (ec == websocket::error::closed) {
            s->close_code = std::visit([](auto& ws) { return unsigned(ws.reason().code); }, s->ws);
            s->peer_closed = true;
            co_return std::optional<WsFrame>();
        }
        if (s->failure)  // aborted meanwhile
            co_return *s->failure;
        // A stream that ends without a close frame counts as an end, not a failure; close_code
        // stays 0, which is how a caller can tell the two apart.
        if (ec == asio::error::eof) {
            s->peer_closed = true;
            co_return std::optional<WsFrame>();
        }
        s->failure =
            core::Error("WebSocket connection to " + s->origin + " failed: " + ec.message());
        co_return *s->failure;
    }
    bool text = std::visit([](auto& ws) { return ws.got_text(); }, s->ws);
    WsFrame frame{text, beast::buffers_to_string(s->buffer.data())};
    // The message has been copied into the frame, so the buffer is emptied; otherwise the next
    // read would append to it and return both messages as one.
    s->buffer.consume(s->buffer.size());
    if (s->buffer.capacity() > kKeptReadBuffer)
        s->buffer.shrink_to_fit();
    co_return std::optional<WsFrame>(std::move(frame));
}

// The frame is taken by value and lives in the coroutine until the write completes, because the
// stream sends straight from its memory. As the stream allows one write at a time, a caller must
// await one before starting the next.
asio::awaitable<core::Status> write_frame(std::shared_ptr<State> s, WsFrame frame) {
    if (s->failure || s->peer_closed)
        co_return s->ended_error();
    auto [ec, n] = co_await std::visit(
        [&](auto& ws) {
            ws.text(frame.text);
            return ws.async_write(asio::buffer(frame.data), kTuple);
        },
        s->ws);
    (void)n;
    if (ec) {
        // A failure already stored, such as an abort during the write, is the cause of this error
        // and is not overwritten.
        if (!s->failure) {
            s->failure = core::Error("WebSocket send to " + s->origin + " failed: " + ec.message());
        }
        co_return *s->failure;
    }
    co_return core::Status{};
}

}  // namespace

// Not a coroutine itself: the state is copied into write_frame's parameter at the call. As a
// coroutine it would reach state_ through this only once awaited, when the handle might be gone.
// read works the same way.
asio::awaitable<core::Status> WebSocket::write(WsFrame frame) {
    return write_frame(state_, std::move(frame));
}

asio::awaitable<core::Result<std::optional<WsFrame>>> WebSocket::read() {
    return read_frame(state_);
}

// Ends the connection at once, without a close frame. The failure is stored before the socket
// closes, so a suspended read or write that wakes with an error finds the abort as its reason. A
// handle without state, as after a move, is left alone, and a second call keeps the first failure.
void WebSocket::abort() {
    if (!state_)
        return;
    if (!state_->failure)
        state_->failure = core::Error("WebSocket connection to " + state_->origin + " was aborted");
    error_code ignored;
    state_->lowest().socket().close(ignored);
}

unsigned WebSocket::close_code() const {
    return state_->close_code;
}

// The handler runs while a read is processing the close frame, so a close is noticed only if
// someone reads, and a handler set after that is not called for it. An end of stream without a
// close frame does not call it.
void WebSocket::on_peer_close(std::function<void()> handler) {
    state_->on_peer_close = std::move(handler);
}

asio::awaitable<core::Result<WsConnectOutcome>> connect_websocket(WsConnectRequest request,
                                                                  WsClientOptions options) {
    NODE_CO_TRY(HttpUrl url, parse_ws_url(request.url));
    for (const Header& h : request.headers)
        NODE_CO_CHECK(check_header(h));
    std::shared_ptr<asio::ssl::context> ctx;
    if (url.tls) {
        NODE_CO_TRY(auto made, make_client_tls_context(options.extra_ca_pem));
        ctx = std::move(made);
    }
    std::optional<Clock::time_point> deadline;
    if (options.connect_deadline)
        deadline = Clock::now() + *options.connect_deadline;

    auto ex = co_await asio::this_coro::executor;
    auto s = std::make_shared<State>(ex, url, ctx, options.max_frame_bytes);
    const detail::SetUpLimit limit(s->origin, "WebSocket connection to", deadline);
    asio::ssl::stream<beast::tcp_stream>* tls = nullptr;
    if (auto* secure = std::get_if<State::Secure>(&s->ws))
        tls = &secure->next_layer().next_layer();
    detail::ConnectOptions connect_options;
    connect_options.lookup = options.lookup ? &options.lookup : nullptr;
    connect_options.tcp_user_timeout = options.tcp_user_timeout;
    NODE_CO_CHECK(co_await detail::open_connection(s->lowest(), tls, url, limit, connect_options));
    s->set_close_limit(options.close_limit);

    // The upgrade (the request, the answer and a refusal's body) runs under the TCP layer's expiry,
    // still set to the limit, which no trickling peer can stretch; the WebSocket stream's own
    // timers stay off, and so does the expiry once the connection is up.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;

    websocket::response_type response;
    auto [wec] = co_await std::visit(
        [&](auto& ws) {
            ws.set_option(timeouts);
            ws.read_message_max(options.max_message_bytes);
            // A close the peer starts is reported as soon as it is read; one that follows the
            // node's own close (after a protocol failure) is only the answer to it.
            ws.control_callback(
                [raw = s.get(), &ws](websocket::frame_type kind, beast::string_view) {
                    if (kind != websocket::frame_type::close || !ws.is_open())
                        return;
                    if (raw->on_peer_close) {
                        auto handler = std::move(raw->on_peer_close);
                        raw->on_peer_close = nullptr;
                        handler();
                    }
                });
            ws.set_option(websocket::stream_base::decorator(
                [headers = request.headers](websocket::request_type& req) {
                    for (const Header& h : headers)
                        req.insert(h.name, h.value);
                }));
            return ws.async_handshake(response, url.host_header(), url.target, kTuple);
        },
        s->ws);
    s->lowest().expires_never();
    if (wec == websocket::error::upgrade_declined) {
        WsUpgradeRefused refused;
        refused.status = response.result_int();
        refused.body = response.body();
        co_return WsConnectOutcome(std::move(refused));
    }
    if (wec)
        co_return limit.failure(Errc::upgrade_timed_out, "WebSocket upgrade failed with", wec);

    co_return WsConnectOutcome(WebSocket(std::move(s)));
}

}  // namespace node::net
