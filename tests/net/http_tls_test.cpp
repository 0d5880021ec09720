#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "fakes/fake_http_server.hpp"
#include "fakes/test_ca.hpp"
#include "net/http_client.hpp"
#include "rt/timings.hpp"
#include "support/run_task.hpp"

namespace node::net {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeReply;
using fakes::TestCa;
using ::testing::HasSubstr;

class HttpsTest : public ::testing::Test {
protected:
    core::Result<Response> send(const HttpClient& client, const std::string& url) {
        return node::testing::run_task(ioc_, client.send(Request{"GET", url}));
    }

    boost::asio::io_context ioc_;
    TestCa ca_ = TestCa::make();
    FakeHttpServer server_{ioc_, ca_.issue({"localhost", "127.0.0.1"})};
};

// With the test CA trusted, a certificate naming the host verifies, by IP address and by DNS name.
TEST_F(HttpsTest, TrustedCertificateIsAccepted) {
    auto client = HttpClient::make_default(rt::Timings{}, ca_.cert_pem()).value();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        server_.push(FakeReply::ok("secure"));
        auto r = send(client, server_.url_with_host(host, "/x"));
        ASSERT_TRUE(r.ok()) << host << ": " << r.error().message();
        EXPECT_EQ(r->body, "secure");
    }
}

// A certificate from a CA outside the built-in roots is refused before any request is sent.
TEST_F(HttpsTest, UnknownCaIsRefused) {
    auto client = HttpClient::make_default(rt::Timings{}).value();
    auto r = send(client, server_.url("/x"));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr("certificate verify failed"));
    EXPECT_TRUE(server_.requests().empty());
}

// A valid certificate for another name is refused: the host name is verified, not only the chain.
TEST_F(HttpsTest, WrongHostNameIsRefused) {
    FakeHttpServer other(ioc_, ca_.issue({"elsewhere.test", "10.1.2.3"}));
    auto client = HttpClient::make_default(rt::Timings{}, ca_.cert_pem()).value();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto r = send(client, other.url_with_host(host, "/x"));
        ASSERT_FALSE(r.ok()) << host;
        EXPECT_THAT(r.error().message(), HasSubstr("certificate verify failed")) << host;
    }
    EXPECT_TRUE(other.requests().empty());
}

// An extra CA text without a certificate is a build error of the client.
TEST_F(HttpsTest, MalformedExtraCaIsRefused) {
    EXPECT_FALSE(HttpClient::make_default(rt::Timings{}, "not a certificate").ok());
}

// The transfer client refuses http:// URLs without sending anything.
TEST_F(HttpsTest, TransferClientRefusesPlainHttp) {
    FakeHttpServer plain(ioc_);
    auto client = HttpClient::make_transfer(rt::Timings{}, ca_.cert_pem()).value();
    auto r = send(client, plain.url("/x"));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr("only https:// URLs"));
    EXPECT_TRUE(plain.requests().empty());
}

// The transfer client hands a redirect back as the answer instead of following it.
TEST_F(HttpsTest, TransferClientDoesNotFollowRedirects) {
    auto client = HttpClient::make_transfer(rt::Timings{}, ca_.cert_pem()).value();
    server_.push(FakeReply::redirect(302, "/elsewhere"));
    auto r = send(client, server_.url("/x"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 302u);
    EXPECT_EQ(server_.requests().size(), 1u);
}

// The transfer client's one deadline covers the whole exchange: a stalled answer and a stalled body
// both end with a time-out.
TEST_F(HttpsTest, TransferClientHitsItsDeadline) {
    auto client =
        HttpClient::make_transfer(rt::Timings{}, ca_.cert_pem(), std::chrono::milliseconds(200))
            .value();
    server_.push(FakeReply::stall());
    auto stalled = send(client, server_.url("/slow"));
    ASSERT_FALSE(stalled.ok());
    EXPECT_THAT(stalled.error().message(), HasSubstr("timed out"));

    // The head arrives at once, but the announced body never does.
    server_.push(FakeReply::stall_body("abc", 10));
    auto task = [&]() -> boost::asio::awaitable<core::Result<std::string>> {
        NODE_CO_TRY(StreamedResponse res, co_await client.open(Request{"GET", server_.url("/b")}));
        co_return co_await res.read_all(100);
    };
    auto body = node::testing::run_task(ioc_, task());
    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.error().message(), HasSubstr("timed out"));
}

// The transfer client (and its copies) sends one origin's requests over one kept-alive
// connection while each answer is read to its end; a connection whose answer was left half read,
// was cut off, or that the server asked to close is never used again. The default client opens a
// connection per request.
TEST_F(HttpsTest, TransferClientKeepsFinishedConnectionsAlive) {
    auto client = HttpClient::make_transfer(rt::Timings{}, ca_.cert_pem()).value();
    const HttpClient copy = client;
    for (const HttpClient* c : {&std::as_const(client), &std::as_const(client), &copy}) {
        server_.push(FakeReply::ok("x"));
        auto r = send(*c, server_.url("/a"));
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->body, "x");
    }
    EXPECT_EQ(server_.connections(), 1u);

    server_.push(FakeReply::large(1 << 20));
    auto half_read = [&]() -> boost::asio::awaitable<core::Status> {
        NODE_CO_TRY(StreamedResponse res, co_await client.open(Request{"GET", server_.url("/b")}));
        NODE_CO_TRY(auto chunk, co_await res.next_chunk());
        (void)chunk;
        co_return core::Status{};
    };
    ASSERT_TRUE(node::testing::run_task(ioc_, half_read()).ok());
    server_.push(FakeReply::ok("after a half read answer"));
    ASSERT_TRUE(send(client, server_.url("/c")).ok());
    EXPECT_EQ(server_.connections(), 2u);

    server_.push(FakeReply::cut_body("abc", 10));
    EXPECT_FALSE(send(client, server_.url("/d")).ok());
    server_.push(FakeReply::ok("after a cut body"));
    ASSERT_TRUE(send(client, server_.url("/e")).ok());
    EXPECT_EQ(server_.connections(), 3u);

    FakeReply closing = FakeReply::ok("closing");
    closing.headers.emplace_back("Connection", "close");
    server_.push(closing);
    ASSERT_TRUE(send(client, server_.url("/f")).ok());
    server_.push(FakeReply::ok("after a close"));
    ASSERT_TRUE(send(client, server_.url("/g")).ok());
    EXPECT_EQ(server_.connections(), 4u);

    auto plain = HttpClient::make_default(rt::Timings{}, ca_.cert_pem()).value();
    for (int i = 0; i < 2; ++i) {
        server_.push(FakeReply::ok("y"));
        ASSERT_TRUE(send(plain, server_.url("/h")).ok());
    }
    EXPECT_EQ(server_.connections(), 6u);
    EXPECT_EQ(server_.requests().size(), 11u);
}

}  // namespace
}  // namespace node::net
