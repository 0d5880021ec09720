#include "net/websocket.hpp"

#include "net/errc.hpp"
#include "rt/watch.hpp"

#include <boost/asio/this_coro.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_relay.hpp"
#include "fakes/test_ca.hpp"
#include "support/run_task.hpp"

namespace node::net {
namespace {

using fakes::FakeRelay;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class WebSocketTest : public ::testing::Test {
protected:
    core::Result<WsConnectOutcome> connect(WsConnectRequest request, WsClientOptions options = {}) {
        return node::testing::run_task(ioc_, connect_websocket(std::move(request), options));
    }
    WebSocket open(const std::string& url, Headers headers = {}, WsClientOptions options = {}) {
        auto outcome = connect(WsConnectRequest(url, std::move(headers)), options);
        if (!outcome.ok())
            throw std::runtime_error(outcome.error().message());
        if (auto* refused = std::get_if<WsUpgradeRefused>(&*outcome)) {
            throw std::runtime_error(refused->message());
        }
        return std::move(std::get<WebSocket>(*outcome));
    }
    core::Result<std::optional<WsFrame>> receive(WebSocket& ws) {
        return node::testing::run_task(ioc_, ws.read());
    }
    core::Status send(WebSocket& ws, std::string text) {
        return node::testing::run_task(ioc_, ws.write(WsFrame{true, std::move(text)}));
    }
    bool wait_received(std::size_t count) {
        return node::testing::run_task(ioc_, relay_.wait_received(count, std::chrono::seconds(10)));
    }

    boost::asio::io_context ioc_;
    FakeRelay relay_{ioc_};
};

// The upgrade carries the caller's Authorization header; frames go both ways in order.
TEST_F(WebSocketTest, UpgradeCarriesAuthorizationAndFramesFlowInOrder) {
    WebSocket ws = open(relay_.url("/agent?node=1"), {{"Authorization", "Bearer tok"}});
    ASSERT_EQ(relay_.upgrades().size(), 1u);
    EXPECT_EQ(relay_.upgrades()[0].target, "/agent?node=1");
    EXPECT_EQ(relay_.upgrades()[0].header("Authorization").value_or(""), "Bearer tok");

    for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(send(ws, text).ok());
    ASSERT_TRUE(wait_received(3));
    EXPECT_THAT(relay_.received(), ElementsAre("one", "two", "three"));

    relay_.send_text("hello");
    relay_.send_text(std::string(100000, 'z'));
    auto first = receive(ws);
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ((*first)->data, "hello");
    EXPECT_TRUE((*first)->text);
    auto second = receive(ws);
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_EQ((*second)->data.size(), 100000u);
}

// A refused upgrade comes back with its HTTP status, not as a transport failure.
TEST_F(WebSocketTest, RefusedUpgradeReportsItsStatus) {
    relay_.refuse_next(401, "{\"error\":\"unauthorized\"}");
    auto outcome = connect(WsConnectRequest(relay_.url("/agent"), {{"Authorization", "Bearer x"}}));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    auto* refused = std::get_if<WsUpgradeRefused>(&*outcome);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->status, 401u);
    EXPECT_EQ(refused->message(), "WebSocket upgrade refused: 401 Unauthorized");
    EXPECT_EQ(refused->body, "{\"error\":\"unauthorized\"}");
}

// The relay's close frame ends receiving normally, with its code, after the frames before it;
// sending afterwards fails.
TEST_F(WebSocketTest, PeerCloseEndsTheStream) {
    WebSocket ws = open(relay_.url("/"));
    relay_.send_text("last");
    relay_.close(4000);
    auto frame = receive(ws);
    ASSERT_TRUE(frame.ok() && frame->has_value());
    EXPECT_EQ((*frame)->data, "last");
    auto end = receive(ws);
    ASSERT_TRUE(end.ok()) << end.error().message();
    EXPECT_FALSE(end->has_value());
    EXPECT_EQ(ws.close_code(), 4000u);
    EXPECT_FALSE(send(ws, "late").ok());
}

// The end of the stream without a close frame ends reading normally; a TCP reset is an error.
TEST_F(WebSocketTest, EndOfStreamIsNormalButResetIsAnError) {
    WebSocket ws = open(relay_.url("/"));
    relay_.drop();
    auto end = receive(ws);
    ASSERT_TRUE(end.ok()) << end.error().message();
    EXPECT_FALSE(end->has_value());

    WebSocket other = open(relay_.url("/"));
    relay_.reset();
    auto reset = receive(other);
    ASSERT_FALSE(reset.ok());
    EXPECT_THAT(reset.error().message(), HasSubstr("failed"));
}

// Binary frames arrive as binary; a ping from the relay is answered while a read is pending and
// does not surface as a frame.
TEST_F(WebSocketTest, BinaryFramesAndPings) {
    WebSocket ws = open(relay_.url("/"));
    relay_.send_ping("p");
    relay_.send_binary(std::string("ASR1\0\xff", 6));
    auto frame = receive(ws);
    ASSERT_TRUE(frame.ok() && frame->has_value());
    EXPECT_FALSE((*frame)->text);
    EXPECT_EQ((*frame)->data, std::string("ASR1\0\xff", 6));
    EXPECT_TRUE(node::testing::run_until(ioc_, [&] { return relay_.pongs() == 1; }));
    ASSERT_TRUE(node::testing::run_task(ioc_, ws.write(WsFrame{false, std::string(3, '\1')})).ok());
    ASSERT_TRUE(node::testing::run_until(ioc_, [&] { return relay_.frames().size() == 1; }));
    EXPECT_FALSE(relay_.frames()[0].text);
}

// A frame larger than the frame limit fails the read, also inside a message under the message
// limit; a message over the message limit fails it too. Frames at the limits pass.
TEST_F(WebSocketTest, FrameAndMessageLimits) {
    struct Case {
        std::size_t frame_limit;
        std::size_t message_limit;
        std::size_t size;
        bool passes;
    };
    for (const Case& c : {Case{1000, 4000, 1000, true}, Case{1000, 4000, 1001, false},
                          Case{70000, 100000, 65536, true}, Case{65535, 100000, 65536, false},
                          Case{200000, 100000, 100001, false}, Case{10, 100, 0, true}}) {
        WsClientOptions options;
        options.max_frame_bytes = c.frame_limit;
        options.max_message_bytes = c.message_limit;
        WebSocket ws = open(relay_.url("/"), {}, options);
        relay_.send_text(std::string(c.size, 'x'));
        auto frame = receive(ws);
        EXPECT_EQ(frame.ok(), c.passes) << "frame of " << c.size << " bytes";
        if (frame.ok()) {
            ASSERT_TRUE(frame->has_value());
            EXPECT_EQ((*frame)->data.size(), c.size);
        }
        ws.abort();
        ASSERT_TRUE(node::testing::run_until(ioc_, [&] { return !relay_.connected(); }));
    }
}

// abort() ends the connection at once: a pending read fails, later writes fail, the relay sees
// the connection go.
TEST_F(WebSocketTest, AbortEndsTheConnection) {
    WebSocket ws = open(relay_.url("/"));
    ASSERT_TRUE(node::testing::run_until(ioc_, [&] { return relay_.connected(); }));
    ws.abort();
    auto aborted = receive(ws);
    ASSERT_FALSE(aborted.ok());
    EXPECT_THAT(aborted.error().message(), HasSubstr("aborted"));
    EXPECT_FALSE(send(ws, "after abort").ok());
    EXPECT_TRUE(node::testing::run_until(ioc_, [&] { return !relay_.connected(); }));
}

// Header values with control characters, or longer than the HTTP layer can send, are refused
// with an error before anything is sent (the longest value that fits goes out); other schemes too.
TEST_F(WebSocketTest, BadRequestsAreRefusedBeforeConnecting) {
    struct Case {
        std::string value;
        std::string error;  // empty: the upgrade goes out
    };
    for (const Case& c :
         {Case{"Bearer a\r\nX: y", "invalid value for HTTP header Authorization"},
          Case{"Bearer " + std::string(65527, 't'),
               "value for HTTP header Authorization too long (65534 bytes, at most 65533)"},
          Case{"Bearer " + std::string(65526, 't'), ""}}) {
        auto outcome = connect(WsConnectRequest(relay_.url("/"), {{"Authorization", c.value}}));
        if (c.error.empty()) {
            EXPECT_TRUE(outcome.ok()) << outcome.error().message();
            continue;
        }
        ASSERT_FALSE(outcome.ok()) << c.value.size();
        EXPECT_THAT(outcome.error().message(), ::testing::StartsWith(c.error));
    }
    EXPECT_EQ(relay_.upgrades().size(), 1u);
    EXPECT_FALSE(connect(WsConnectRequest("http://127.0.0.1:1/")).ok());
}

// A closing handshake ends within the close limit although the peer keeps TCP open: after the
// peer's own close the stream ends normally with its code; after the node refused a frame (bad
// UTF-8, an unknown opcode) the read fails.
TEST_F(WebSocketTest, ClosingHandshakeIsBounded) {
    struct Case {
        const char* name;
        std::string raw;  // what the peer sends before it holds the connection open
        bool clean;
    };
    for (const Case& c : {Case{"peer close", std::string("\x88\x02\x0f\xa0", 4), true},
                          Case{"bad UTF-8", std::string("\x81\x02\xc3\x28", 4), false},
                          Case{"unknown opcode", std::string("\x83\x00", 2), false}}) {
        WsClientOptions options;
        options.close_limit = std::chrono::milliseconds(100);
        WebSocket ws = open(relay_.url("/"), {}, options);
        relay_.send_raw(c.raw);
        relay_.hold(true);
        auto end =
            node::testing::run_task(ioc_, ws.read(), std::chrono::seconds(3));  // throws if held
        EXPECT_EQ(end.ok(), c.clean) << c.name;
        if (c.clean) {
            EXPECT_FALSE(end->has_value()) << c.name;
            EXPECT_EQ(ws.close_code(), 4000u) << c.name;
        }
        ws.abort();
    }
}

// A name lookup that ignores cancellation, as the system's does once it runs, does not hold the
// set-up past its limit: it is abandoned, and the failure names the phase.
TEST_F(WebSocketTest, StalledLookupIsAbandonedAtTheLimit) {
    auto never = std::make_shared<rt::WatchSender<bool>>(false);
    WsClientOptions options;
    options.connect_deadline = std::chrono::milliseconds(200);
    options.lookup = [never](std::string, unsigned short,
                             bool) -> boost::asio::awaitable<ResolveOutcome> {
        co_await boost::asio::this_coro::reset_cancellation_state(
            boost::asio::disable_cancellation());
        auto watcher = never->subscribe();
        (void)co_await watcher.wait_for([](const bool& v) { return v; });
        co_return ResolveOutcome(boost::asio::error::host_not_found, {});
    };
    auto outcome = connect(WsConnectRequest("ws://relay.example/agent"), options);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), "WebSocket connection to ws://relay.example:80 timed out");
    EXPECT_EQ(timed_out_phase(outcome.error()), std::optional<std::string_view>("resolving"));
}

// wss verifies the relay's certificate: accepted with the test CA, refused without it.
TEST(SecureWebSocketTest, CertificateIsVerified) {
    boost::asio::io_context ioc;
    auto ca = fakes::TestCa::make();
    FakeRelay relay(ioc, ca.issue({"127.0.0.1"}));

    WsClientOptions trusted;
    trusted.extra_ca_pem = ca.cert_pem();
    auto ok =
        node::testing::run_task(ioc, connect_websocket(WsConnectRequest(relay.url("/")), trusted));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    ASSERT_TRUE(std::holds_alternative<WebSocket>(*ok));
    ASSERT_TRUE(
        node::testing::run_task(ioc, std::get<WebSocket>(*ok).write(WsFrame{true, "secure"})).ok());
    EXPECT_TRUE(node::testing::run_task(ioc, relay.wait_received(1, std::chrono::seconds(10))));

    auto refused =
        node::testing::run_task(ioc, connect_websocket(WsConnectRequest(relay.url("/"))));
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), HasSubstr("certificate verify failed"));
}

}  // namespace
}  // namespace node::net

namespace node::net {
namespace {

// Over wss the frame limit applies to the frames inside TLS, not to TLS records.
TEST(SecureWebSocketTest, FrameLimitHoldsInsideTls) {
    boost::asio::io_context ioc;
    auto ca = fakes::TestCa::make();
    FakeRelay relay(ioc, ca.issue({"127.0.0.1"}));
    WsClientOptions options;
    options.extra_ca_pem = ca.cert_pem();
    options.max_frame_bytes = 1000;
    for (std::size_t size : {std::size_t(1000), std::size_t(1001)}) {
        auto ok = node::testing::run_task(
            ioc, connect_websocket(WsConnectRequest(relay.url("/")), options));
        ASSERT_TRUE(ok.ok()) << ok.error().message();
        WebSocket ws = std::get<WebSocket>(*ok);
        relay.send_text(std::string(size, 'y'));
        auto frame = node::testing::run_task(ioc, ws.read());
        EXPECT_EQ(frame.ok(), size <= 1000) << size;
        ws.abort();
        ASSERT_TRUE(node::testing::run_until(ioc, [&] { return !relay.connected(); }));
    }
}

}  // namespace
}  // namespace node::net
