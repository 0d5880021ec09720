// The set-up of a relay connection against peers that stall it on every road, from the name lookup
// to the upgrade's answer: each attempt ends at the set-up limit, and a stop ends it at once.

#include "agent/relay_run.hpp"
#include "deviceauth/token_set.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/loopback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace node::agent {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What a raw peer does with each connection it accepts.
enum class Stall {
    silent,            // reads and discards whatever arrives, never says a word
    trickled_switch,   // reads the upgrade request, then sends a 101 answer a byte per tick
    trickled_refusal,  // reads the upgrade request, answers 503 and sends its body a byte a tick
    partial_server_hello,  // reads the ClientHello, sends the start of a ServerHello, then nothing
};

// A TCP peer on loopback that accepts connections and stalls each of them its own way.
class RawPeer {
public:
    RawPeer(asio::io_context& ioc, Stall stall, std::chrono::milliseconds tick = 50ms)
        : state_(std::make_shared<State>(ioc)) {
        fakes::listen_on_loopback(state_->acceptor);
        asio::co_spawn(ioc, accept_loop(state_, stall, tick), asio::detached);
    }
    ~RawPeer() {
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
        for (auto& socket : state_->sockets)
            socket->close(ignored);
    }
    unsigned short port() const { return state_->acceptor.local_endpoint().port(); }
    std::size_t accepted() const { return state_->sockets.size(); }

private:
    struct State {
        explicit State(asio::io_context& ioc) : acceptor(ioc) {}
        tcp::acceptor acceptor;
        std::vector<std::shared_ptr<tcp::socket>> sockets;
    };

    static asio::awaitable<void> accept_loop(std::shared_ptr<State> state, Stall stall,
                                             std::chrono::milliseconds tick) {
        for (;;) {
            auto [ec, socket] = co_await state->acceptor.async_accept(kTuple);
            if (ec)
                co_return;
            auto shared = std::make_shared<tcp::socket>(std::move(socket));
            state->sockets.push_back(shared);
            asio::co_spawn(state->acceptor.get_executor(), serve(shared, stall, tick),
                           asio::detached);
        }
    }

    static asio::awaitable<void> trickle(std::shared_ptr<tcp::socket> socket, std::string bytes,
                                         std::chrono::milliseconds tick) {
        asio::steady_timer timer(socket->get_executor());
        for (char byte : bytes) {
            auto [wec, n] = co_await asio::async_write(*socket, asio::buffer(&byte, 1), kTuple);
            (void)n;
            if (wec)
                co_return;
            timer.expires_after(tick);
            auto [tec] = co_await timer.async_wait(kTuple);
            if (tec)
                co_return;
        }
    }

    static asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket, Stall stall,
                                       std::chrono::milliseconds tick) {
        std::string in;
        switch (stall) {
            case Stall::silent:
                break;
            case Stall::trickled_switch:
            case Stall::trickled_refusal: {
                auto [ec, n] = co_await asio::async_read_until(*socket, asio::dynamic_buffer(in),
                                                               "\r\n\r\n", kTuple);
                (void)n;
                if (ec)
                    co_return;
                std::string answer =
                    stall == Stall::trickled_switch
                        ? std::string(
                              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\n\r\n")
                        : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 200\r\n\r\n" +
                              std::string(200, 'x');
                co_await trickle(socket, std::move(answer), tick);
                break;
            }
            case Stall::partial_server_hello: {
                char hello[512];
                auto [ec, n] = co_await socket->async_read_some(asio::buffer(hello), kTuple);
                (void)n;
                if (ec)
                    co_return;
                // A handshake record of 80 bytes that begins a ServerHello, cut after 6 bytes.
                const std::string partial("\x16\x03\x03\x00\x50\x02", 6);
                auto [wec, wn] = co_await asio::async_write(*socket, asio::buffer(partial), kTuple);
                (void)wec;
                (void)wn;
                break;
            }
        }
        // From here on nothing is answered; what arrives is read and dropped until the end.
        char sink[4096];
        for (;;) {
            auto [ec, n] = co_await socket->async_read_some(asio::buffer(sink), kTuple);
            (void)n;
            if (ec)
                co_return;
        }
    }

    std::shared_ptr<State> state_;
};

// A listener whose accept queue is full and that never accepts: the kernel drops every further
// SYN to it, so a connect waits as one to a host that drops them does.
class FullBacklog {
public:
    explicit FullBacklog(asio::io_context& ioc) : acceptor_(ioc) {
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        acceptor_.listen(0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(acceptor_.local_endpoint().port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connections fill the queue until one is left waiting: that one's SYN was dropped.
        for (int i = 0; i < 16; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0)
                return;
        }
        ADD_FAILURE() << "the accept queue did not fill";
    }
    ~FullBacklog() {
        for (int fd : fillers_)
            ::close(fd);
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    tcp::acceptor acceptor_;
    std::vector<int> fillers_;
};

// A name lookup that never answers and ignores cancellation, as the system's lookup does once it
// runs; `called` tells that the set-up has reached it.
net::Lookup stalled_lookup(std::shared_ptr<bool> called) {
    auto never = std::make_shared<Latch>();
    return
        [called, never](std::string, unsigned short, bool) -> asio::awaitable<net::ResolveOutcome> {
            *called = true;
            co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
            co_await never->wait();
            co_return net::ResolveOutcome(asio::error::host_not_found, {});
        };
}

std::string timed_out_line(std::string_view phase) {
    return "node:log {\"level\":\"error\",\"message\":\"connection ended: relay connection "
           "set-up timed out after 0.3 s (" +
           std::string(phase) + ")\"}";
}

// Every stall of the set-up ends at the set-up limit with a line that names its phase, and the
// usual wait follows.
TEST(RelaySetUpLimit, EveryStallEndsAtTheLimit) {
    struct Case {
        std::string name;
        std::string phase;
        // Points the run at its stalling peer; what it returns lives as long as the run.
        std::function<std::shared_ptr<void>(RelayRun&)> arrange;
    };
    auto raw = [](Stall stall, const char* scheme) {
        return [stall, scheme](RelayRun& run) -> std::shared_ptr<void> {
            auto peer = std::make_shared<RawPeer>(run.ioc, stall);
            run.config.relay_url =
                std::string(scheme) + "://127.0.0.1:" + std::to_string(peer->port()) + "/agent";
            return peer;
        };
    };
    const std::vector<Case> cases = {
        {"accepted and silent", "upgrade", raw(Stall::silent, "ws")},
        {"upgrade never answered", "upgrade",
         [](RelayRun& run) -> std::shared_ptr<void> {
             run.relay.hold_next();
             return nullptr;
         }},
        {"101 trickled", "upgrade", raw(Stall::trickled_switch, "ws")},
        {"503 body trickled", "upgrade", raw(Stall::trickled_refusal, "ws")},
        {"ClientHello never answered", "TLS handshake", raw(Stall::silent, "wss")},
        {"partial ServerHello", "TLS handshake", raw(Stall::partial_server_hello, "wss")},
        {"SYN dropped", "connecting",
         [](RelayRun& run) -> std::shared_ptr<void> {
             auto backlog = std::make_shared<FullBacklog>(run.ioc);
             run.config.relay_url = "ws://127.0.0.1:" + std::to_string(backlog->port()) + "/agent";
             return backlog;
         }},
        {"resolver stalled", "resolving",
         [](RelayRun& run) -> std::shared_ptr<void> {
             run.app->relay_lookup = stalled_lookup(std::make_shared<bool>());
             run.config.relay_url = "ws://relay.example:80/agent";
             return nullptr;
         }},
    };
    rt::Timings timings = rt::Timings::shortened();
    timings.relay_setup_limit = 300ms;
    timings.relay_reconnect = 1h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRun run(timings);
        std::shared_ptr<void> peer = c.arrange(run);
        run.start();
        EXPECT_TRUE(run.line_seen(status_line(true, "reconnecting in 3s")))
            << ::testing::PrintToString(run.sink->lines());
        EXPECT_THAT(run.sink->lines(),
                    ElementsAre(status_line(true, "connecting"), timed_out_line(c.phase),
                                status_line(true, "reconnecting in 3s")));
        run.stop.set(true);
        EXPECT_TRUE(run.until([&] { return run.done(); }, 1s));
    }
}

// A saved sign-in whose access token is stale, so the set-up refreshes it first.
std::filesystem::path stale_sign_in(const std::filesystem::path& folder) {
    deviceauth::TokenSet set;
    set.access_token = "stale-token";
    set.refresh_token = "refresh-1";
    set.expires_in = 1;
    set.obtained_at_epoch_seconds = 1;
    auto path = folder / "config" / "auth.json";
    EXPECT_TRUE(deviceauth::save(path, set).ok());
    return path;
}

// A stop in any phase of the set-up ends it at once: "stopped" follows, nothing is logged and no
// further attempt is made.
TEST(RelaySetUpStop, EndsTheSetUpAtOnceInEveryPhase) {
    struct Case {
        std::string name;
        // Points the run at its stalling peer and returns when the set-up has reached the phase.
        std::function<std::function<bool()>(RelayRun&, std::vector<std::shared_ptr<void>>&)>
            arrange;
    };
    const std::vector<Case> cases = {
        {"refresh before its request went out",
         [](RelayRun& run, auto& keep) -> std::function<bool()> {
             auto service = std::make_shared<RawPeer>(run.ioc, Stall::silent);
             keep.push_back(service);
             run.app->account_service.origin =
                 "https://127.0.0.1:" + std::to_string(service->port());
             stale_sign_in(run.tmp.path());
             return [service] { return service->accepted() == 1; };
         }},
        {"resolving",
         [](RelayRun& run, auto&) -> std::function<bool()> {
             auto called = std::make_shared<bool>(false);
             run.app->relay_lookup = stalled_lookup(called);
             run.config.relay_url = "ws://relay.example:80/agent";
             return [called] { return *called; };
         }},
        {"connecting",
         [](RelayRun& run, auto& keep) -> std::function<bool()> {
             auto backlog = std::make_shared<FullBacklog>(run.ioc);
             keep.push_back(backlog);
             run.config.relay_url = "ws://127.0.0.1:" + std::to_string(backlog->port()) + "/agent";
             // Nothing tells when the SYN went out; the pause after the phase is reached covers it.
             return [] { return true; };
         }},
        {"TLS handshake",
         [](RelayRun& run, auto& keep) -> std::function<bool()> {
             auto peer = std::make_shared<RawPeer>(run.ioc, Stall::silent);
             keep.push_back(peer);
             run.config.relay_url = "wss://127.0.0.1:" + std::to_string(peer->port()) + "/agent";
             return [peer] { return peer->accepted() == 1; };
         }},
        {"upgrade",
         [](RelayRun& run, auto&) -> std::function<bool()> {
             run.relay.hold_next();
             return [&run] { return run.relay.upgrades().size() == 1; };
         }},
        {"inventory",
         [](RelayRun& run, auto& keep) -> std::function<bool()> {
             auto release = std::make_shared<Latch>();
             auto asked = std::make_shared<bool>(false);
             keep.push_back(release);
             run.app->probes.system_info = [release,
                                            asked]() -> asio::awaitable<protocol::AgentSystemInfo> {
                 *asked = true;
                 co_await release->wait();
                 co_return test_system_info();
             };
             return [asked] { return *asked; };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRun run;
        std::vector<std::shared_ptr<void>> keep;
        std::function<bool()> reached = c.arrange(run, keep);
        run.start();
        ASSERT_TRUE(run.until(reached));
        run.idle(50ms);
        run.stop.set(true);
        EXPECT_TRUE(run.until([&] { return run.done(); }, 1s));
        EXPECT_THAT(run.sink->lines(),
                    ElementsAre(status_line(true, "connecting"), status_line(false, "stopped")));
        EXPECT_TRUE(run.relay.received().empty());
    }
}

// A refresh whose request has gone out is awaited by a stop, and its answer is saved: the service
// may have rotated the refresh token, which would otherwise be lost. No relay connection follows.
TEST(RelaySetUpStop, AwaitsARefreshWhoseRequestWentOut) {
    RelayRun run;
    fakes::FakeHttpServer service(run.ioc);
    service.push(
        fakes::FakeReply::ok(
            R"({"access_token":"fresh-token","refresh_token":"refresh-2","expires_in":3600})")
            .hold());
    run.app->account_service.origin = "http://127.0.0.1:" + std::to_string(service.port());
    stale_sign_in(run.tmp.path());
    run.start();
    ASSERT_TRUE(run.until([&] { return service.requests().size() == 1; }));
    run.stop.set(true);
    run.idle(100ms);
    EXPECT_FALSE(run.done());
    service.release_held();
    ASSERT_TRUE(run.until([&] { return run.done(); }));
    auto saved = deviceauth::load(run.config.token_path);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->access_token, "fresh-token");
    EXPECT_EQ(saved->refresh_token, std::optional<std::string>("refresh-2"));
    EXPECT_THAT(run.sink->lines(),
                ElementsAre(status_line(true, "connecting"), status_line(false, "stopped")));
    EXPECT_TRUE(run.relay.upgrades().empty());
}

}  // namespace
}  // namespace node::agent
