#include "net/websocket.hpp"

#include <deque>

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

#include "net/http_headers.hpp"
#include "net/http_url.hpp"
#include "net/reason_phrase.hpp"
#include "net/resolve.hpp"
#include "net/tls_context.hpp"

namespace node::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A timer used as a wake-up signal: waiters wait on a time that never comes, `notify` cancels them.
void notify(asio::steady_timer& signal) {
    signal.cancel();
}
asio::awaitable<void> wait_for(asio::steady_timer& signal) {
    signal.expires_at(Clock::time_point::max());
    co_await signal.async_wait(kTuple);
}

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

std::string WsUpgradeRefused::message() const {
    return "WebSocket upgrade refused: " + status_text(status);
}

struct WebSocket::State {
    using Plain = websocket::stream<beast::tcp_stream>;
    using Secure = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

    State(const asio::any_io_executor& ex, const HttpUrl& url,
          std::shared_ptr<asio::ssl::context> ctx)
        : tls(std::move(ctx)),
          ws(make_stream(ex, url.tls, tls.get())),
          origin((url.tls ? "wss" : "ws") + url.origin().substr(url.origin().find(':'))),
          inbox_signal(ex),
          outbox_signal(ex) {}

    static std::variant<Plain, Secure> make_stream(const asio::any_io_executor& ex, bool secure,
                                                   asio::ssl::context* ctx) {
        if (secure)
            return std::variant<Plain, Secure>(std::in_place_index<1>, ex, *ctx);
        return std::variant<Plain, Secure>(std::in_place_index<0>, ex);
    }

    beast::tcp_stream& lowest() {
        return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); },
                          ws);
    }

    bool ended() const { return aborted || reader_done || write_error.has_value(); }

    std::shared_ptr<asio::ssl::context> tls;  // outlives the stream that refers to it
    std::variant<Plain, Secure> ws;
    std::string origin;

    std::deque<WsFrame> inbox;
    bool reader_done = false;
    std::optional<core::Error> read_error;
    asio::steady_timer inbox_signal;

    std::deque<WsFrame> outbox;
    bool close_requested = false;
    std::optional<core::Error> write_error;
    asio::steady_timer outbox_signal;

    bool aborted = false;
    unsigned close_code = 0;
};

namespace {

using State = WebSocket::State;

// The one reader: every frame goes to the inbox until the connection ends.
asio::awaitable<void> read_loop(std::shared_ptr<State> s) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] =
            co_await std::visit([&](auto& ws) { return ws.async_read(buffer, kTuple); }, s->ws);
        (void)n;
        if (ec) {
            // A close we started ends a pending read with "operation aborted" rather than "closed".
            bool our_close = s->close_requested && ec == asio::error::operation_aborted;
            if (ec == websocket::error::closed || our_close) {
                s->close_code =
                    std::visit([](auto& ws) { return unsigned(ws.reason().code); }, s->ws);
            } else if (s->aborted) {
                s->read_error =
                    core::Error("WebSocket connection to " + s->origin + " was aborted");
            } else {
                s->read_error = core::Error("WebSocket connection to " + s->origin +
                                            " failed: " + ec.message());
            }
            s->reader_done = true;
            notify(s->inbox_signal);
            notify(s->outbox_signal);
            co_return;
        }
        bool text = std::visit([](auto& ws) { return ws.got_text(); }, s->ws);
        s->inbox.push_back(WsFrame{text, beast::buffers_to_string(buffer.data())});
        buffer.consume(buffer.size());
        notify(s->inbox_signal);
    }
}

// The one writer: sends queued frames in order, then the close frame when one was asked for.
asio::awaitable<void> write_loop(std::shared_ptr<State> s) {
    for (;;) {
        while (s->outbox.empty() && !s->close_requested && !s->aborted && !s->reader_done) {
            co_await wait_for(s->outbox_signal);
        }
        if (s->aborted || s->reader_done)
            co_return;
        if (!s->outbox.empty()) {
            WsFrame frame = std::move(s->outbox.front());
            s->outbox.pop_front();
            auto [ec, n] = co_await std::visit(
                [&](auto& ws) {
                    ws.text(frame.text);
                    return ws.async_write(asio::buffer(frame.data), kTuple);
                },
                s->ws);
            (void)n;
            if (ec) {
                s->write_error =
                    core::Error("WebSocket send to " + s->origin + " failed: " + ec.message());
                co_return;
            }
            continue;
        }
        auto [ec] = co_await std::visit(
            [&](auto& ws) { return ws.async_close(websocket::close_code::normal, kTuple); }, s->ws);
        (void)ec;  // the reader reports how the connection ended
        co_return;
    }
}

}  // namespace

WebSocket::WebSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
    if (this != &other) {
        abort();
        state_ = std::move(other.state_);
    }
    return *this;
}
WebSocket::~WebSocket() {
    abort();
}

core::Status WebSocket::send(WsFrame frame) {
    if (state_->ended() || state_->close_requested) {
        if (state_->write_error)
            return *state_->write_error;
        return core::Error("WebSocket connection to " + state_->origin + " is closed");
    }
    state_->outbox.push_back(std::move(frame));
    notify(state_->outbox_signal);
    return {};
}

namespace {
// Owns the state from its creation, so it stays valid even when the handle moves or goes away.
asio::awaitable<core::Result<std::optional<WsFrame>>> receive_frame(std::shared_ptr<State> s) {
    for (;;) {
        if (!s->inbox.empty()) {
            WsFrame frame = std::move(s->inbox.front());
            s->inbox.pop_front();
            co_return std::optional<WsFrame>(std::move(frame));
        }
        if (s->reader_done) {
            if (s->read_error)
                co_return *s->read_error;
            co_return std::optional<WsFrame>();
        }
        co_await wait_for(s->inbox_signal);
    }
}
}  // namespace

asio::awaitable<core::Result<std::optional<WsFrame>>> WebSocket::receive() {
    return receive_frame(state_);
}

void WebSocket::close() {
    if (!state_ || state_->ended())
        return;
    state_->close_requested = true;
    notify(state_->outbox_signal);
}

void WebSocket::abort() {
    if (!state_ || state_->aborted)
        return;
    state_->aborted = true;
    error_code ignored;
    state_->lowest().socket().close(ignored);
    notify(state_->inbox_signal);
    notify(state_->outbox_signal);
}

unsigned WebSocket::close_code() const {
    return state_->close_code;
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
    auto s = std::make_shared<State>(ex, url, ctx);
    auto failure = [&](std::string_view what, const error_code& ec) {
        if (ec == beast::error::timeout || (deadline && Clock::now() >= *deadline)) {
            return core::Error("WebSocket connection to " + s->origin + " timed out");
        }
        return core::Error(std::string(what) + " " + s->origin + ": " + ec.message());
    };
    auto arm = [&] {
        if (deadline) {
            s->lowest().expires_at(*deadline);
        } else {
            s->lowest().expires_never();
        }
    };

    auto [rec, endpoints] = co_await resolve_host(url.host, url.port, url.host_is_ip, deadline);
    if (rec)
        co_return failure("cannot resolve", rec);
    arm();
    auto [cec, endpoint] = co_await s->lowest().async_connect(endpoints, kTuple);
    (void)endpoint;
    if (cec)
        co_return failure("cannot connect to", cec);

    if (auto* secure = std::get_if<State::Secure>(&s->ws)) {
        SSL* ssl = secure->next_layer().native_handle();
        NODE_CO_CHECK(set_peer_name(ssl, url.host, url.host_is_ip));
        arm();
        auto [hec] =
            co_await secure->next_layer().async_handshake(asio::ssl::stream_base::client, kTuple);
        if (hec) {
            std::string why = verify_failure(ssl);
            if (!why.empty()) {
                co_return core::Error("TLS handshake with " + s->origin +
                                      " failed: certificate verify failed: " + why);
            }
            co_return failure("TLS handshake failed with", hec);
        }
    }

    // From here on the WebSocket stream keeps its own time: the TCP layer's expiry must be off.
    s->lowest().expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    if (deadline) {
        auto left = *deadline - Clock::now();
        timeouts.handshake_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
            left > Clock::duration::zero() ? left : Clock::duration(1));
    }
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;

    websocket::response_type response;
    auto [wec] = co_await std::visit(
        [&](auto& ws) {
            ws.set_option(timeouts);
            ws.read_message_max(options.max_frame_bytes);
            ws.set_option(websocket::stream_base::decorator(
                [headers = request.headers](websocket::request_type& req) {
                    for (const Header& h : headers)
                        req.insert(h.name, h.value);
                }));
            return ws.async_handshake(response, url.host_header(), url.target, kTuple);
        },
        s->ws);
    if (wec == websocket::error::upgrade_declined) {
        WsUpgradeRefused refused;
        refused.status = response.result_int();
        refused.body = response.body();
        co_return WsConnectOutcome(std::move(refused));
    }
    if (wec)
        co_return failure("WebSocket upgrade failed with", wec);

    asio::co_spawn(ex, read_loop(s), asio::detached);
    asio::co_spawn(ex, write_loop(s), asio::detached);
    co_return WsConnectOutcome(WebSocket(std::move(s)));
}

}  // namespace node::net
