#include "vistrel/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "core/json.hpp"
#include "fakes/loopback.hpp"
#include "fakes/test_ca.hpp"
#include "service_fixture.hpp"
#include "support/files.hpp"

namespace node::vistrel {
namespace {

using fakes::FakeReply;
using fakes::FakeVistrel;
namespace json = core::json;

class ClientTest : public testing::ServiceTest {
protected:
    // The outcome as one text: the body of a success, or the error.
    std::string outcome(std::string method, std::string path,
                        std::optional<json::Value> body = std::nullopt,
                        std::optional<std::string> base = std::nullopt) {
        auto r = run(node_request(options(), base.value_or(origin()), std::move(method),
                                  std::move(path), std::move(body)));
        if (!r.ok())
            return "error: " + r.error().message();
        auto text = run(r->read_all(1 << 20));
        return text.ok() ? *text : "body error: " + text.error().message();
    }
};

// Every request carries the bearer token; a body goes as compact JSON with its content type.
TEST_F(ClientTest, RequestsCarryTheTokenAndTheBody) {
    sign_in();
    service_.push(FakeVistrel::json(200, R"({"projects":[]})"));
    service_.push(FakeVistrel::json(200, "{}"));
    EXPECT_EQ(outcome("GET", "/api/node/projects", std::nullopt, origin() + "/"),
              R"({"projects":[]})");
    EXPECT_EQ(outcome("POST", "/api/node/pairings", json::Object{{"b", 1}, {"a", "x"}}), "{}");

    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[0].method, "GET");
    EXPECT_EQ(requests()[0].target, "/api/node/projects");
    EXPECT_EQ(requests()[0].header("Authorization"), "Bearer access-token-1");
    EXPECT_EQ(requests()[0].body, "");
    EXPECT_EQ(requests()[1].method, "POST");
    EXPECT_EQ(requests()[1].header("Authorization"), "Bearer access-token-1");
    EXPECT_EQ(requests()[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests()[1].body, R"({"a":"x","b":1})");
}

// The JSON body {"error": error}.
std::string error_body(const std::string& error) {
    return R"({"error":")" + error + "\"}";
}

// A status outside 200-299 becomes one text: the JSON "error" when it is a non-empty string (cut
// after 240 characters with "…"), otherwise the body's first 240 characters, never cut inside a
// character. Only the first 64 KiB of the body count: an "error" that runs beyond them is no JSON
// answer.
TEST_F(ClientTest, FailureTexts) {
    sign_in();
    std::string multibyte;
    for (int i = 0; i < 300; ++i)
        multibyte += "\xC3\xA9";  // é
    const std::string html_head = FakeVistrel::html(502, 1000).body.substr(0, 240);
    const std::string beyond_part = error_body(std::string(70000, 'e'));
    struct Case {
        FakeReply reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {FakeVistrel::json(404, R"({"error":"missing"})"),
         "Vistrel request failed (404 Not Found): missing"},
        {FakeVistrel::json(500, R"({"error":""})"),
         R"(Vistrel request failed (500 Internal Server Error): {"error":""})"},
        {FakeVistrel::json(500, R"({"error":5})"),
         R"(Vistrel request failed (500 Internal Server Error): {"error":5})"},
        {FakeVistrel::json(500, ""), "Vistrel request failed (500 Internal Server Error): "},
        {FakeVistrel::html(502, 1000), "Vistrel request failed (502 Bad Gateway): " + html_head},
        {FakeReply::with_status(503, multibyte),
         "Vistrel request failed (503 Service Unavailable): " + multibyte.substr(0, 480)},
        {FakeVistrel::json(599, R"({"error":"odd"})"),
         "Vistrel request failed (599 <unknown status code>): odd"},
        {FakeVistrel::json(401, error_body(std::string(500, 'e'))),
         "Vistrel request failed (401 Unauthorized): " + std::string(240, 'e') + "\u2026"},
        {FakeVistrel::json(401, error_body(std::string(240, 'e'))),
         "Vistrel request failed (401 Unauthorized): " + std::string(240, 'e')},
        {FakeVistrel::json(500, error_body(multibyte)),
         "Vistrel request failed (500 Internal Server Error): " + multibyte.substr(0, 480) +
             "\u2026"},
        {FakeVistrel::json(500, error_body(std::string(60000, 'e'))),
         "Vistrel request failed (500 Internal Server Error): " + std::string(240, 'e') + "\u2026"},
        {FakeVistrel::json(500, beyond_part),
         "Vistrel request failed (500 Internal Server Error): " + beyond_part.substr(0, 240)},
    };
    for (const Case& c : cases) {
        service_.push(c.reply);
        EXPECT_EQ(outcome("GET", "/api/node/projects"), "error: " + c.expected);
    }
}

// A service that echoes the bearer token or a pairing credential the node holds, in whatever
// spelling its answer escapes text, has every echo masked in the failure text, before the cut:
// a secret straddling the 240th character leaves none of itself behind.
TEST_F(ClientTest, EchoedSecretsAreMasked) {
    sign_in();
    auto o = options();
    o.held_credentials = {"cred-p1", "cred-p2"};
    const std::string x235(235, 'x');
    struct Case {
        FakeReply reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {FakeVistrel::json(401, R"({"error":"invalid token access-token-1"})"),
         "401 Unauthorized): invalid token [redacted]"},
        {FakeVistrel::json(403, R"({"error":"token \u0061ccess\u002dtoken\u002D1 refused"})"),
         "403 Forbidden): token [redacted] refused"},
        {FakeVistrel::json(429, R"({"error":"slow down, access%2Dtoken%2d1"})"),
         "429 Too Many Requests): slow down, [redacted]"},
        {FakeVistrel::json(500, R"({"error":"credential cred-p2 revoked"})"),
         "500 Internal Server Error): credential [redacted] revoked"},
        {FakeVistrel::json(500, R"({"detail":"Bearer access-token-1"})"),
         R"(500 Internal Server Error): {"detail":"Bearer [redacted]"})"},
        {FakeVistrel::html_page(500, "<p>Bearer access-token-1</p>"),
         "500 Internal Server Error): <p>Bearer [redacted]</p>"},
        {FakeVistrel::html_page(502, "<p>access&#45;token&#x2d;1 / cred%2Dp1</p>"),
         "502 Bad Gateway): <p>[redacted] / [redacted]</p>"},
        {FakeVistrel::html_page(401, R"(<p>access\u002dtoken-1</p>)"),
         "401 Unauthorized): <p>[redacted]</p>"},
        {FakeVistrel::html_page(502, x235 + "access-token-1"),
         "502 Bad Gateway): " + x235 + "[reda"},
        {FakeVistrel::json(403, R"({"error":")" + x235 + R"(cred-p1"})"),
         "403 Forbidden): " + x235 + "[reda\u2026"},
    };
    for (const Case& c : cases) {
        service_.push(c.reply);
        auto r = run(node_request(o, origin(), "GET", "/api/node/executor-release"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Vistrel request failed (" + c.expected);
    }
}

// The first `n` bytes of a generated body.
std::string generated_text(std::size_t n) {
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = fakes::generated_byte(i);
    return text;
}

// However long the service goes on, a failure answer's body is read no further than its first
// 64 KiB: the connection is closed long before the service has sent it all.
TEST_F(ClientTest, FailureBodiesAreReadOnlyInPart) {
    sign_in();
    constexpr std::uint64_t body_bytes = 50ull << 20;
    FakeReply generated = FakeReply::large(body_bytes);
    generated.status = 500;
    const std::string huge_error = error_body(std::string(body_bytes, 'e'));
    struct Case {
        FakeReply reply;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {generated, generated_text(240)},
        {FakeVistrel::json(500, huge_error), huge_error.substr(0, 240)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        service_.push(cases[i].reply);
        EXPECT_EQ(outcome("GET", "/api/node/executor-release"),
                  "error: Vistrel request failed (500 Internal Server Error): " + cases[i].detail);
        ASSERT_TRUE(node::testing::run_until(
            ioc_, [&] { return service_.server().sent_bodies().size() == i + 1; }));
        const fakes::SentBody sent = service_.server().sent_bodies()[i];
        EXPECT_FALSE(sent.whole) << "case " << i;
        // The system's socket buffers take a few MiB that the node never reads.
        EXPECT_LT(sent.bytes, 16u << 20) << "case " << i;
    }
}

// No redirect is followed: the token must not travel to wherever a 3xx points.
TEST_F(ClientTest, RedirectsAreFailures) {
    sign_in();
    fakes::FakeHttpServer elsewhere(ioc_);
    service_.push(FakeReply::redirect(302, elsewhere.url("/api/node/projects")));
    service_.push(FakeReply::redirect(307, elsewhere.url("/api/node/projects")));
    EXPECT_EQ(outcome("GET", "/api/node/projects"),
              "error: Vistrel request failed (302 Found): moved");
    EXPECT_EQ(outcome("POST", "/api/node/pairings", json::Object{}),
              "error: Vistrel request failed (307 Temporary Redirect): moved");
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_TRUE(elsewhere.requests().empty());
}

// A broken base URL fails before any sign-in work: the stale saved sign-in is neither read for a
// refresh nor sent anywhere. Without a sign-in the request is not sent.
TEST_F(ClientTest, BaseUrlAndSignInComeFirst) {
    deviceauth::TokenSet stale;
    stale.access_token = "old";
    stale.refresh_token = "refresh-1";
    stale.expires_in = 60;
    stale.obtained_at_epoch_seconds = 1;
    ASSERT_TRUE(deviceauth::save(folder_ / "auth.json", stale).ok());
    const std::string before = node::testing::read_file(folder_ / "auth.json");
    auto o = options();
    o.account.origin = origin();
    auto r = run(node_request(o, "http://vistrel.example.com", "GET", "/api/node/projects"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Vistrel URL must use HTTPS (HTTP is allowed only for localhost)");
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(node::testing::read_file(folder_ / "auth.json"), before);

    std::filesystem::remove(folder_ / "auth.json");
    EXPECT_EQ(outcome("GET", "/api/node/projects"),
              "error: auth_required: sign in with Quorlande first");
    EXPECT_TRUE(requests().empty());

    auto nowhere = options();
    nowhere.dirs = config::AppDirs::unknown();
    auto folderless = run(node_request(nowhere, origin(), "GET", "/api/node/projects"));
    ASSERT_FALSE(folderless.ok());
    EXPECT_EQ(folderless.error().message(), "unknown path");
}

// The feed asks for 50 entries, after the cursor when there is one; a body that is no JSON fails.
TEST_F(ClientTest, ActivityFeed) {
    sign_in();
    service_.push(FakeVistrel::json(200, R"({"activities":[],"cursor":7})"));
    service_.push(FakeVistrel::json(200, R"({"activities":[{"id":"a"}]})"));
    service_.push(FakeVistrel::html(200, 20));
    auto first = run(fetch_activity(options(), origin(), std::nullopt));
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(json::to_text(*first), R"({"activities":[],"cursor":7})");
    auto second = run(fetch_activity(options(), origin(), 42));
    ASSERT_TRUE(second.ok());
    auto broken = run(fetch_activity(options(), origin(), std::nullopt));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(),
              "error decoding response body: expected value at line 1 column 1");
    ASSERT_EQ(requests().size(), 3u);
    EXPECT_EQ(requests()[0].target, "/api/node/activity?limit=50");
    EXPECT_EQ(requests()[1].target, "/api/node/activity?updated_since=42&limit=50");
}

// The service's own TLS certificate is checked; the test CA comes in through the options.
TEST_F(ClientTest, HttpsWithTheTestCa) {
    sign_in();
    auto ca = fakes::TestCa::make();
    FakeVistrel secure(ioc_, ca.issue({"127.0.0.1"}));
    secure.push(FakeVistrel::json(200, "[]"));
    secure.push(FakeVistrel::json(200, "[]"));
    auto o = options();
    auto untrusted = run(node_request(o, secure.origin(), "GET", "/api/node/projects"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_THAT(untrusted.error().message(), ::testing::HasSubstr("certificate verify failed"));
    o.extra_ca_pem = ca.cert_pem();
    auto trusted = run(node_request(o, secure.origin(), "GET", "/api/node/projects"));
    ASSERT_TRUE(trusted.ok()) << trusted.error().message();
}

// A service that stops answering ends the request after the inactivity limit, and one that never
// completes the TLS handshake after the connect limit, instead of holding the caller for ever.
TEST_F(ClientTest, StalledServiceTimesOut) {
    sign_in();
    auto o = options();
    o.timings.http_inactivity = std::chrono::milliseconds(200);
    service_.push(FakeReply::stall());
    service_.push(FakeReply::stall_body("abc", 10));
    auto head = run(node_request(o, origin(), "GET", "/api/node/projects"));
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().message(), "HTTP request to " + origin() + " timed out");
    auto body = run(node_request(o, origin(), "GET", "/api/node/projects"));
    ASSERT_TRUE(body.ok());
    auto rest = run(body->read_all(1 << 20));
    ASSERT_FALSE(rest.ok());
    EXPECT_EQ(rest.error().message(), "HTTP request to " + origin() + " timed out");

    // Accepts connections and never says a word.
    boost::asio::ip::tcp::acceptor silent(ioc_);
    fakes::listen_on_loopback(silent);
    boost::asio::ip::tcp::socket accepted(ioc_);
    silent.async_accept(accepted, [](const boost::system::error_code&) {});
    const std::string silent_origin =
        "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    o.timings.http_connect = std::chrono::milliseconds(200);
    o.timings.http_inactivity = std::chrono::seconds(60);
    auto handshake =
        run(node_request(o, silent_origin, "GET", "/api/node/projects"), std::chrono::seconds(10));
    ASSERT_FALSE(handshake.ok());
    EXPECT_EQ(handshake.error().message(), "HTTP request to " + silent_origin + " timed out");
}

// The inactivity limit is no limit on the whole exchange: a body that keeps arriving, slower in
// total than the limit, is read to its end.
TEST_F(ClientTest, SlowButMovingBodyIsNotCut) {
    sign_in();
    service_.push(FakeReply::trickle(std::string(8, 'x'), 8, std::chrono::milliseconds(60)));
    auto o = options();
    o.timings.http_inactivity = std::chrono::milliseconds(250);
    auto r = run(node_request(o, origin(), "GET", "/api/node/activity?limit=50"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto body = run(r->read_all(1 << 20));
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(*body, std::string(8, 'x'));
}

}  // namespace
}  // namespace node::vistrel
