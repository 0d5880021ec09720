#include "fakes/fake_relay.hpp"
#include "fakes/loopback.hpp"

#include <deque>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace node::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Outgoing {
    enum class Kind { text, close, drop } kind;
    std::string text;
    unsigned code = 1000;
};

struct Connection {
    using Plain = websocket::stream<tcp::socket>;
    using Secure = websocket::stream<asio::ssl::stream<tcp::socket>>;

    Connection(tcp::socket socket, asio::ssl::context* tls)
        : ws(make(std::move(socket), tls)), signal(ws_executor()) {}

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
    asio::steady_timer signal;
    bool done = false;
};

asio::awaitable<void> wait_signal(asio::steady_timer& t) {
    t.expires_at(Clock::time_point::max());
    co_await t.async_wait(kTuple);
}

}  // namespace

struct FakeRelay::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::io_context& ioc) : acceptor(ioc), received_signal(ioc) {}

    tcp::acceptor acceptor;
    std::optional<asio::ssl::context> tls;
    std::optional<std::pair<unsigned, std::string>> refusal;
    std::vector<FakeRequest> upgrades;
    std::vector<std::string> received;
    asio::steady_timer received_signal;
    std::deque<Outgoing> outbox;
    std::shared_ptr<Connection> current;
    std::vector<std::weak_ptr<Connection>> all;
    bool stopped = false;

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
            while (!c->done && (current != c || outbox.empty()))
                co_await wait_signal(c->signal);
            if (c->done)
                co_return;
            Outgoing out = std::move(outbox.front());
            outbox.pop_front();
            if (out.kind == Outgoing::Kind::drop) {
                error_code ignored;
                c->socket().close(ignored);
                co_return;
            }
            if (out.kind == Outgoing::Kind::close) {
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
                    ws.text(true);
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
        if (auto* secure = std::get_if<Connection::Secure>(&c->ws)) {
            auto [ec] = co_await secure->next_layer().async_handshake(
                asio::ssl::stream_base::server, kTuple);
            if (ec)
                co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::empty_body> req;
        auto [rec, rn] = co_await std::visit(
            [&](auto& ws) { return http::async_read(ws.next_layer(), buffer, req, kTuple); },
            c->ws);
        (void)rn;
        if (rec)
            co_return;
        FakeRequest logged;
        logged.method = std::string(req.method_string());
        logged.target = std::string(req.target());
        for (const auto& f : req) {
            logged.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        }
        upgrades.push_back(std::move(logged));

        if (refusal) {
            http::response<http::string_body> res{static_cast<http::status>(refusal->first), 11};
            res.body() = refusal->second;
            res.prepare_payload();
            refusal.reset();
            co_await std::visit(
                [&](auto& ws) { return http::async_write(ws.next_layer(), res, kTuple); }, c->ws);
            error_code ignored;
            c->socket().shutdown(tcp::socket::shutdown_both, ignored);
            c->socket().close(ignored);
            co_return;
        }
        auto [aec] =
            co_await std::visit([&](auto& ws) { return ws.async_accept(req, kTuple); }, c->ws);
        if (aec)
            co_return;

        current = c;
        asio::co_spawn(acceptor.get_executor(), write_loop(c, shared_from_this()), asio::detached);
        beast::flat_buffer frames;
        for (;;) {
            auto [ec, n] =
                co_await std::visit([&](auto& ws) { return ws.async_read(frames, kTuple); }, c->ws);
            (void)n;
            if (ec)
                break;
            received.push_back(beast::buffers_to_string(frames.data()));
            frames.consume(frames.size());
            received_signal.cancel();
        }
        c->done = true;
        c->signal.cancel();
        if (current == c)
            current.reset();
    }

    asio::awaitable<void> accept_loop(std::shared_ptr<Impl> keep) {
        (void)keep;
        for (;;) {
            tcp::socket socket(acceptor.get_executor());
            auto [ec] = co_await acceptor.async_accept(socket, kTuple);
            if (ec || stopped)
                co_return;
            auto c = std::make_shared<Connection>(std::move(socket), tls ? &*tls : nullptr);
            std::erase_if(all, [](const auto& w) { return w.expired(); });
            all.push_back(c);
            asio::co_spawn(acceptor.get_executor(), session(c, shared_from_this()), asio::detached);
        }
    }
};

FakeRelay::FakeRelay(asio::io_context& ioc, std::optional<TlsIdentity> tls)
    : impl_(std::make_shared<Impl>(ioc)) {
    use_server_identity(impl_->tls, tls);
    listen_on_loopback(impl_->acceptor);
    asio::co_spawn(ioc, impl_->accept_loop(impl_), asio::detached);
}

FakeRelay::~FakeRelay() {
    stop();
}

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
    impl_->refusal.emplace(status, std::move(body));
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

const std::vector<std::string>& FakeRelay::received() const {
    return impl_->received;
}

asio::awaitable<bool> FakeRelay::wait_received(std::size_t count, Clock::duration limit) {
    auto impl = impl_;
    auto until = Clock::now() + limit;
    while (impl->received.size() < count) {
        if (Clock::now() >= until)
            co_return false;
        impl->received_signal.expires_at(until);
        co_await impl->received_signal.async_wait(kTuple);
    }
    co_return true;
}

void FakeRelay::stop() {
    if (impl_->stopped)
        return;
    impl_->stopped = true;
    error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& weak : impl_->all) {
        if (auto c = weak.lock()) {
            c->socket().close(ignored);
            c->done = true;
            c->signal.cancel();
        }
    }
}

}  // namespace node::fakes
