/*
 * Runs a scripted WebSocket server on the loopback address for tests, with TLS when it is given an
 * identity. An accept loop starts one session coroutine per TCP connection; the session reads and
 * logs the upgrade request, follows the next scripted refusal, hold or reset if there is one, and
 * otherwise accepts and records each message it reads. A second coroutine per accepted connection
 * sends what the test queued. Public calls only change the shared state and cancel timers to wake
 * these coroutines, so the effects happen once the io_context runs. Nothing is locked, so the
 * context and the calls must not run in parallel.
 */
#include "fakes/fake_relay.hpp"
#include "fakes/loopback.hpp"

#include <deque>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <linux/filter.h>
#include <sys/socket.h>

namespace node::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {
// Errors come back as the first tuple element instead of being thrown, so a lost connection ends a
// loop through an ordinary check.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One queued action for the write loop. `text` is the payload for text, binary, ping and raw;
// `code` is read only for close.
struct Outgoing {
    enum class Kind { text, binary, ping, close, drop, reset, raw, hold, hold_reading } kind;
    std::string text;
    unsigned code = 1000;
};

// What to do with an upgrade instead of accepting it. Acceptance has no mode here: it is what
// happens when the script is empty.
enum class UpgradeMode { refuse, hold, reset };

struct ScriptedUpgrade {
    UpgradeMode mode;
    unsigned status = 0;
    std::string body;
};

// A TCP reset instead of the orderly end: linger with a zero timeout, then close.
void reset_socket(tcp::socket& socket) {
    error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

struct Connection {
    using Plain = websocket::stream<tcp::socket>;
    using Secure = websocket::stream<asio::ssl::stream<tcp::socket>>;

    // The timers take their executor from `ws`, so `ws` has to stay declared before them: members
    // are initialized in declaration order.
    Connection(tcp::socket socket, asio::ssl::context* tls)
        : ws(make(std::move(socket), tls)), signal(ws_executor()), resume(ws_executor()) {}

    static std::variant<Plain, Secure> make(tcp::socket socket, asio::ssl::context* tls) {
        if (tls)
            return std::variant<Plain, Secure>(std::in_place_index<1>, std::move(socket), *tls);
        return std::variant<Plain, Secure>(std::in_place_index<0>, std::move(socket));
    }
    asio::any_io_executor ws_executor() {
        return std::visit([](auto& s) { return asio::any_io_executor(s.get_executor()); }, ws);
    }
    tcp::socket& socket() {
        return std::visit([](auto& s) -> tcp::socket& { return beast::get_lowest_layer(s); }, ws);
    }

    std::variant<Plain, Secure> ws;
    // Wakes the write loop when there is something to send, or a session that is merely holding
    // the connection. Those two never wait on it together, since the write loop has ended or was
    // never started when a session holds.
    asio::steady_timer signal;
    // Woken when the relay reads again after a pause (a timer of its own: the write loop waits on
    // `signal`).
    asio::steady_timer resume;
    // Set when the session ends or the relay stops. Waiters check it after each wake-up, because a
    // cancelled timer does not say why it was cancelled.
    bool done = false;
    // Set once the relay stopped speaking WebSocket here; the session then only holds TCP open.
    std::optional<bool> held_reading;
};

// Sleeps until someone cancels the timer. A cancel with no waiter is lost, so callers test their
// condition right before waiting and again afterwards. Setting the expiry also cancels earlier
// waits on the same timer, so each timer must have one waiter at a time.
asio::awaitable<void> wait_signal(asio::steady_timer& t) {
    t.expires_at(Clock::time_point::max());
    co_await t.async_wait(kTuple);
}

}  // namespace

struct FakeRelay::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::io_context& ioc) : acceptor(ioc), received_signal(ioc) {}

    tcp::acceptor acceptor;
    std::optional<asio::ssl::context> tls;
    // One entry is used up per upgrade request, oldest first.
    std::deque<ScriptedUpgrade> script;
    std::vector<FakeRequest> upgrades;
    std::vector<RelayFrame> frames;
    // Counts completed WebSocket handshakes, not TCP connections; refused, held and reset upgrades
    // leave it unchanged.
    std::size_t accepted = 0;
    std::size_t pongs = 0;
    // Woken on every recorded event (frame, upgrade, connection, disconnection).
    asio::steady_timer received_signal;
    // Belongs to the relay, not to a connection: what is queued while no node is connected, or
    // left over when a write loop ends, goes to the next accepted connection.
    std::deque<Outgoing> outbox;
    std::shared_ptr<Connection> current;
    // Weak, so that the list does not prolong a connection, yet stop() can reach those still in a
    // handshake or being held.
    std::vector<std::weak_ptr<Connection>> all;
    bool stopped = false;
    bool reading_paused = false;
    bool keep_data = true;

    // Without a connection there is nobody to wake; the next write loop looks at the outbox before
    // it first sleeps.
    void kick() {
        if (current)
            current->signal.cancel();
    }

    // Sends what the test queued, in order, while the connection lasts.
    // Each coroutine holds the relay state from its creation on, not from its first resumption:
    // a relay destroyed before the context runs must not leave a frame pointing at freed state.
    asio::awaitable<void> write_loop(std::shared_ptr<Connection> c, std::shared_ptr<Impl> keep) {
        (void)keep;
        for (;;) {
            // Only the current connection may take from the outbox. One that a newer connection
            // has replaced sleeps here until its own session ends.
            while (!c->done && (current != c || outbox.empty()))
                co_await wait_signal(c->signal);
            if (c->done)
                co_return;
            Outgoing out = std::move(outbox.front());
            // Removed before it is sent, so an action whose write fails is not repeated on the
            // next connection.
            outbox.pop_front();
            if (out.kind == Outgoing::Kind::drop) {
                error_code ignored;
                // Closes the sending direction only: the node sees the end of the stream, while
                // the session goes on reading until the node closes too.
                c->socket().shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
            if (out.kind == Outgoing::Kind::reset) {
                reset_socket(c->socket());
                co_return;
            }
            if (out.kind == Outgoing::Kind::raw) {
                // Writes beneath the WebSocket layer, so the bytes get no framing and may form a
                // broken frame or one the library would not send. With TLS they are still
                // encrypted.
                auto [ec, n] = co_await std::visit(
                    [&](auto& ws) {
                        return asio::async_write(ws.next_layer(), asio::buffer(out.text), kTuple);
                    },
                    c->ws);
                (void)n;
                if (ec)
                    co_return;
                continue;
            }
            if (out.kind == Outgoing::Kind::hold || out.kind == Outgoing::Kind::hold_reading) {
                // The WebSocket read in progress is given up (this end's stream fails with it,
                // which no longer matters); the session goes on holding the bare connection.
                c->held_reading = out.kind == Outgoing::Kind::hold_reading;
                // `held_reading` must be set before this cancel: the session's read fails because
                // of it, and the session then checks the flag to choose between holding and
                // ending.
                error_code ignored;
                c->socket().cancel(ignored);
                co_return;
            }
            if (out.kind == Outgoing::Kind::ping) {
                auto [ec] = co_await std::visit(
                    [&](auto& ws) {
                        // The payload passes through a C string, so it ends at the first zero
                        // byte.
                        return ws.async_ping(websocket::ping_data(out.text.c_str()), kTuple);
                    },
                    c->ws);
                if (ec)
                    co_return;
                continue;
            }
            if (out.kind == Outgoing::Kind::close) {
                // The result is not needed, because this loop ends either way; the session's read
                // fails once the closing handshake is done and cleans up.
                co_await std::visit(
                    [&](auto& ws) {
                        return ws.async_close(
                            websocket::close_reason(static_cast<std::uint16_t>(out.code)), kTuple);
                    },
                    c->ws);
                co_return;
            }
            auto [ec, n] = co_await std::visit(
                [&](auto& ws) {
                    ws.text(out.kind == Outgoing::Kind::text);
                    return ws.async_write(asio::buffer(out.text), kTuple);
                },
                c->ws);
            (void)n;
            if (ec)
                co_return;
        }
    }

    asio::awaitable<void> session(std::shared_ptr<Connection> c, std::shared_ptr<Impl> keep) {
        (void)keep;
        // A failed TLS handshake ends the session before anything is logged, so it does not count
        // as an upgrade.
        if (auto* secure = std::get_if<Connection::Secure>(&c->ws)) {
            auto [ec] = co_await secure->next_layer().async_handshake(
                asio::ssl::stream_base::server, kTuple);
            if (ec)
                co_return;
        }
        beast::flat_buffer buffer;
        // A relay takes an upgrade with a header as long as the node can send.
        http::request_parser<http::empty_body> parser;
        // The limit is 1,048,576 bytes. A longer header makes the read fail, and the session ends
        // without logging the request.
        parser.header_limit(1u << 20);
        // The request is read as plain HTTP below the WebSocket stream, so its headers can be
        // logged and the answer chosen before any handshake takes place.
        auto [rec, rn] = co_await std::visit(
            [&](auto& ws) { return http::async_read(ws.next_layer(), buffer, parser, kTuple); },
            c->ws);
        (void)rn;
        if (rec)
            co_return;
        http::request<http::empty_body> req = parser.release();
        FakeRequest logged;
        logged.method = std::string(req.method_string());
        logged.target = std::string(req.target());
        for (const auto& f : req) {
            logged.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        }
        // Logged before the script is consulted, so refused, held and reset upgrades appear in
        // upgrades() as well.
        upgrades.push_back(std::move(logged));
        received_signal.cancel();

        std::optional<ScriptedUpgrade> scripted;
        if (!script.empty()) {
            scripted = std::move(script.front());
            script.pop_front();
        }
        if (scripted && scripted->mode == UpgradeMode::reset) {
            reset_socket(c->socket());
            co_return;
        }
        if (scripted && scripted->mode == UpgradeMode::hold) {
            // Nothing is answered; the connection lasts until the node goes or the relay stops.
            while (!c->done)
                co_await wait_signal(c->signal);
            co_return;
        }
        if (scripted) {
            http::response<http::string_body> res{static_cast<http::status>(scripted->status), 11};
            res.body() = scripted->body;
            // Sets Content-Length from the body, so it must come after the body is assigned.
            res.prepare_payload();
            co_await std::visit(
                [&](auto& ws) { return http::async_write(ws.next_layer(), res, kTuple); }, c->ws);
            error_code ignored;
            c->socket().shutdown(tcp::socket::shutdown_both, ignored);
            c->socket().close(ignored);
            co_return;
        }
        // The request has already been taken off the stream, so it is handed over here instead of
        // being read again.
        auto [aec] =
            co_await std::visit([&](auto& ws) { return ws.async_accept(req, kTuple); }, c->ws);
        if (aec)
            co_return;

        // From here on queued actions go to this connection, even if an earlier one is still open.
        current = c;
        // Numbers start at 1 and are stored with each frame, so a test can tell which connection a
        // message came in on.
        std::size_t number = ++accepted;
        received_signal.cancel();
        std::visit(
            [&](auto& ws) {
                // One message, one frame: tests control the size of what the node reads.
                ws.auto_fragment(false);
                // The library calls this from within a read, so pongs are not counted while
                // reading is paused. The raw `this` stays valid because `keep` holds the relay
                // state as long as the session runs.
                ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
                    if (kind == websocket::frame_type::pong)
                        ++pongs;
                });
            },
            c->ws);
        // Sending has its own coroutine so that it can go on while the read below is pending.
        asio::co_spawn(acceptor.get_executor(), write_loop(c, shared_from_this()), asio::detached);
        beast::flat_buffer data;
        while (!c->held_reading) {
            // A pause takes effect between messages: a read already in progress still records one
            // more message.
            while (reading_paused && !c->done)
                co_await wait_signal(c->resume);
            auto [ec, n] =
                co_await std::visit([&](auto& ws) { return ws.async_read(data, kTuple); }, c->ws);
            (void)n;
            if (ec)
                break;
            bool text = std::visit([](auto& ws) { return ws.got_text(); }, c->ws);
            // With data keeping off the payload is left empty, but the frame is still recorded, so
            // counts, times and connection numbers stay right.
            frames.push_back(
                RelayFrame{text, keep_data ? beast::buffers_to_string(data.data()) : std::string(),
                           Clock::now(), number});
            // Empties the buffer; otherwise the next message would be appended to this one.
            data.consume(data.size());
            received_signal.cancel();
        }
        if (c->held_reading)
            co_await hold(*c);
        // The write loop may be asleep on `signal`. Unless it is woken and sees `done`, it would
        // keep the connection and the relay state alive.
        c->done = true;
        c->signal.cancel();
        // A newer connection may have taken over already, and must not be cleared by the end of an
        // older one.
        if (current == c)
            current.reset();
        received_signal.cancel();
    }

    // Keeps a connection open without answering until the relay stops or the node goes.
    asio::awaitable<void> hold(Connection& c) {
        // Nothing is read in this mode, so the node's data piles up in the socket buffers until
        // its own sends stall.
        if (!*c.held_reading) {
            while (!c.done)
                co_await wait_signal(c.signal);
            co_return;
        }
        // Here the bytes are read and thrown away, up to 65,536 at a time, so the node can go on
        // sending but gets no answer.
        std::vector<char> discard(64 * 1024);
        for (;;) {
            auto [ec, n] = co_await std::visit(
                [&](auto& ws) {
                    return ws.next_layer().async_read_some(asio::buffer(discard), kTuple);
                },
                c.ws);
            (void)n;
            // Even at the node's end of the stream this end stays open: only the relay's stop
            // closes it.
            if (ec) {
                while (!c.done)
                    co_await wait_signal(c.signal);
                co_return;
            }
        }
    }

    // Waits until `done()` holds; false when `limit` passes first.
    template <class Pred>
    asio::awaitable<bool> wait_for(Pred done, Clock::duration limit) {
        // The deadline is fixed once, so events that do not satisfy the condition cannot extend
        // it. The condition is tested before the clock, so one that holds at the last moment still
        // counts as success.
        auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= until)
                co_return false;
            // The timer fires at the deadline or is cancelled by a recorded event; both lead back
            // to the test above. It is shared by all the wait functions, so keep to one wait at a
            // time.
            received_signal.expires_at(until);
            co_await received_signal.async_wait(kTuple);
        }
        co_return true;
    }

    asio::awaitable<void> accept_loop(std::shared_ptr<Impl> keep) {
        (void)keep;
        for (;;) {
            tcp::socket socket(acceptor.get_executor());
            auto [ec] = co_await acceptor.async_accept(socket, kTuple);
            // Closing the acceptor ends the accept with an error; `stopped` covers a connection
            // accepted just before that, which is closed with the local socket.
            if (ec || stopped)
                co_return;
            // Small frames go out at once, as a relay in production would send them.
            error_code nodelay_ignored;
            socket.set_option(tcp::no_delay(true), nodelay_ignored);
            auto c = std::make_shared<Connection>(std::move(socket), tls ? &*tls : nullptr);
            // Drops entries of finished connections, so the list does not grow with every
            // reconnect.
            std::erase_if(all, [](const auto& w) { return w.expired(); });
            all.push_back(c);
            asio::co_spawn(acceptor.get_executor(), session(c, shared_from_this()), asio::detached);
        }
    }
};

FakeRelay::FakeRelay(asio::io_context& ioc, std::optional<TlsIdentity> tls)
    : impl_(std::make_shared<Impl>(ioc)) {
    // TLS and the listener are set up before the accept loop is started, so port() and url() work
    // as soon as the constructor returns.
    use_server_identity(impl_->tls, tls);
    listen_on_loopback(impl_->acceptor);
    asio::co_spawn(ioc, impl_->accept_loop(impl_), asio::detached);
}

// The coroutines share ownership of the state, so releasing `impl_` alone would not end them;
// stop() makes them finish when the context runs next.
FakeRelay::~FakeRelay() {
    stop();
}

// Asks the open listener, so it throws once stop() has closed it; url() depends on it too.
unsigned short FakeRelay::port() const {
    return impl_->acceptor.local_endpoint().port();
}

std::string FakeRelay::url(std::string_view target) const {
    std::string s = impl_->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:";
    s += std::to_string(port());
    s += target;
    return s;
}

void FakeRelay::refuse_next(unsigned status, std::string body) {
    impl_->script.push_back({UpgradeMode::refuse, status, std::move(body)});
}

void FakeRelay::hold_next() {
    impl_->script.push_back({UpgradeMode::hold});
}

void FakeRelay::reset_next() {
    impl_->script.push_back({UpgradeMode::reset});
}

std::size_t FakeRelay::connections() const {
    return impl_->accepted;
}

void FakeRelay::send_binary(std::string bytes) {
    impl_->outbox.push_back({Outgoing::Kind::binary, std::move(bytes)});
    impl_->kick();
}

void FakeRelay::send_ping(std::string payload) {
    impl_->outbox.push_back({Outgoing::Kind::ping, std::move(payload)});
    impl_->kick();
}

// Queued like a message, so anything sent earlier goes out before the reset.
void FakeRelay::reset() {
    impl_->outbox.push_back({Outgoing::Kind::reset, {}});
    impl_->kick();
}

const std::vector<RelayFrame>& FakeRelay::frames() const {
    return impl_->frames;
}

std::size_t FakeRelay::pongs() const {
    return impl_->pongs;
}

const std::vector<FakeRequest>& FakeRelay::upgrades() const {
    return impl_->upgrades;
}

bool FakeRelay::connected() const {
    return impl_->current != nullptr;
}

void FakeRelay::send_text(std::string text) {
    impl_->outbox.push_back({Outgoing::Kind::text, std::move(text)});
    impl_->kick();
}

void FakeRelay::close(unsigned code) {
    impl_->outbox.push_back({Outgoing::Kind::close, {}, code});
    impl_->kick();
}

void FakeRelay::drop() {
    impl_->outbox.push_back({Outgoing::Kind::drop, {}});
    impl_->kick();
}

void FakeRelay::keep_frame_data(bool keep) {
    impl_->keep_data = keep;
}

void FakeRelay::pause_reading(bool paused) {
    impl_->reading_paused = paused;
    // Cancelled on pausing as well, which does no harm: the session tests `reading_paused` again
    // after waking.
    if (impl_->current)
        impl_->current->resume.cancel();
}

void FakeRelay::send_raw(std::string bytes) {
    impl_->outbox.push_back({Outgoing::Kind::raw, std::move(bytes)});
    impl_->kick();
}

void FakeRelay::hold(bool reading) {
    impl_->outbox.push_back({reading ? Outgoing::Kind::hold_reading : Outgoing::Kind::hold, {}});
    impl_->kick();
}

// Sends the close frame as raw bytes so that the library does not start its own closing handshake,
// and then keeps TCP open while discarding the node's reply. The hold has to be queued second,
// because it ends the write loop.
void FakeRelay::close_and_hold(unsigned code) {
    std::string frame = "\x88\x02";
    // The code goes out high byte first: 1001 is 0x03E9 and becomes the bytes 03 and E9.
    frame += static_cast<char>((code >> 8) & 0xff);
    frame += static_cast<char>(code & 0xff);
    send_raw(std::move(frame));
    hold(true);
}

// Returns false without a connection or if the kernel rejects the filter. It acts at once rather
// than through the outbox, and only on the current connection's socket.
bool FakeRelay::drop_incoming_packets() {
    if (!impl_->current)
        return false;
    // A socket filter that keeps nothing: the kernel discards each segment before TCP sees it, so
    // nothing the node sends is acknowledged.
    sock_filter drop_all{BPF_RET | BPF_K, 0, 0, 0};
    sock_fprog program{1, &drop_all};
    int fd = impl_->current->socket().native_handle();
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// Text messages of all connections in order of arrival. Those recorded with data keeping off
// appear as empty strings.
std::vector<std::string> FakeRelay::received() const {
    std::vector<std::string> texts;
    for (const RelayFrame& f : impl_->frames) {
        if (f.text)
            texts.push_back(f.data);
    }
    return texts;
}

namespace {
// Counts by the frame type alone, so waiting works without stored payloads.
std::size_t text_count(const std::vector<RelayFrame>& frames) {
    std::size_t n = 0;
    for (const RelayFrame& f : frames)
        n += f.text ? 1 : 0;
    return n;
}
}  // namespace

// `count` is the total since the relay was created, not the number of new messages. The local copy
// of `impl_` keeps the state alive during the wait, but the relay object itself must still exist
// when the wait is first resumed.
asio::awaitable<bool> FakeRelay::wait_received(std::size_t count, Clock::duration limit) {
    auto impl = impl_;
    co_return co_await impl->wait_for([&] { return text_count(impl->frames) >= count; }, limit);
}

asio::awaitable<bool> FakeRelay::wait_connections(std::size_t count, Clock::duration limit) {
    auto impl = impl_;
    co_return co_await impl->wait_for([&] { return impl->accepted >= count; }, limit);
}

asio::awaitable<bool> FakeRelay::wait_upgrades(std::size_t count, Clock::duration limit) {
    auto impl = impl_;
    co_return co_await impl->wait_for([&] { return impl->upgrades.size() >= count; }, limit);
}

// True at once if no node has connected yet, so wait for the connection first.
asio::awaitable<bool> FakeRelay::wait_disconnected(Clock::duration limit) {
    auto impl = impl_;
    co_return co_await impl->wait_for([&] { return impl->current == nullptr; }, limit);
}

void FakeRelay::stop() {
    if (impl_->stopped)
        return;
    // Set before anything is closed, so a second call returns early and the accept loop takes no
    // more connections.
    impl_->stopped = true;
    error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& weak : impl_->all) {
        if (auto c = weak.lock()) {
            // Closing fails the pending reads and writes, while `done` and the two cancels release
            // the coroutines that sleep on a timer. They resume only later, from the context, and
            // by then find `done` set.
            c->socket().close(ignored);
            c->done = true;
            c->signal.cancel();
            c->resume.cancel();
        }
    }
}

}  // namespace node::fakes
