#include "deviceauth/fresh_token.hpp"

#include "account_fixture.hpp"
#include "core/json.hpp"
#include "fakes/test_ca.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace node::deviceauth {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::uint64_t now = 1'700'000'000;

TokenSet stale_set(std::string access, std::optional<std::string> refresh) {
    TokenSet s;
    s.access_token = std::move(access);
    s.refresh_token = std::move(refresh);
    s.token_type = "Bearer";
    s.expires_in = 3600;
    s.obtained_at_epoch_seconds = now - 7200;
    return s;
}

TokenSet fresh_set(std::string access, std::string refresh) {
    TokenSet s = stale_set(std::move(access), std::move(refresh));
    s.obtained_at_epoch_seconds = now;
    return s;
}

class LoadFreshTest : public testing::AccountServiceTest {
protected:
    core::Result<TokenSet> load_fresh_now() { return run(load_fresh(auth_, service(), clock_)); }
    void saved(const TokenSet& s) { ASSERT_TRUE(save(auth_, s).ok()); }
};

// Nothing saved: sign in first, and nothing is sent.
TEST_F(LoadFreshTest, NothingSaved) {
    auto r = load_fresh_now();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "auth_required: sign in with Quorlande first");
    EXPECT_EQ(r.error().kind(), Errc::auth_required);
    EXPECT_TRUE(requests().empty());
}

// A fresh set is returned unchanged without asking the account service.
TEST_F(LoadFreshTest, FreshSetNeedsNoRequest) {
    saved(fresh_set("a1", "r1"));
    const std::string before = file_text();
    auto r = load_fresh_now();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, fresh_set("a1", "r1"));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(file_text(), before);
}

// A stale set is refreshed with a sorted JSON body; missing answer members keep the saved ones.
TEST_F(LoadFreshTest, RefreshKeepsWhatTheAnswerLacks) {
    saved(stale_set("a1", "r1"));
    clock_.set_epoch(now + 5);
    reply(200, R"({"access_token":"a2","expires_in":900})");
    auto r = load_fresh_now();
    ASSERT_TRUE(r.ok()) << r.error().message();
    TokenSet expected = stale_set("a2", "r1");
    expected.expires_in = 900;
    expected.obtained_at_epoch_seconds = now + 5;
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(load(auth_), expected);

    ASSERT_EQ(requests().size(), 1u);
    const auto& req = requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/oauth/token");
    EXPECT_EQ(req.body,
              R"({"client_id":"quorvane-node","grant_type":"refresh_token","refresh_token":"r1"})");
    EXPECT_EQ(req.header("Content-Type").value_or(""), "application/json");
    EXPECT_FALSE(req.header("Authorization").has_value());
}

// The rewritten file writes null for values still absent after the refresh.
TEST_F(LoadFreshTest, RefreshedFileHasNullForAbsentValues) {
    TokenSet s;
    s.access_token = "a1";
    s.refresh_token = "r1";
    s.expires_in = 10;
    s.obtained_at_epoch_seconds = now - 100;
    saved(s);
    reply(200, R"({"access_token":"a2"})");
    ASSERT_TRUE(load_fresh_now().ok());
    EXPECT_EQ(file_text(),
              "{\n  \"access_token\": \"a2\",\n  \"refresh_token\": \"r1\",\n"
              "  \"token_type\": null,\n  \"expires_in\": 10,\n"
              "  \"obtained_at_epoch_seconds\": 1700000000\n}");
}

// The 60-second rule decides whether a request is made at all.
TEST_F(LoadFreshTest, SixtySecondMargin) {
    TokenSet s = stale_set("a1", "r1");
    s.obtained_at_epoch_seconds = now - 3600 + 61;
    saved(s);
    ASSERT_TRUE(load_fresh_now().ok());
    EXPECT_TRUE(requests().empty());

    s.obtained_at_epoch_seconds = now - 3600 + 60;
    saved(s);
    reply(200, R"({"access_token":"a2"})");
    auto r = load_fresh_now();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->access_token, "a2");
    EXPECT_EQ(requests().size(), 1u);
}

// Refusals of the saved tokens end the session: the file is deleted and sign-in is required.
TEST_F(LoadFreshTest, RefusalDeletesSession) {
    struct Case {
        const char* rule;
        std::optional<std::string> refresh;
        unsigned status;
        const char* body;
    };
    for (const Case& c : {
             Case{"no refresh token: nothing is sent", std::nullopt, 0, nullptr},
             Case{"blank refresh token", std::string("  "), 0, nullptr},
             Case{"invalid_grant with 400", std::string("r1"), 400,
                  R"({"error":"invalid_grant","error_description":"revoked"})"},
             Case{"invalid_grant with 200", std::string("r1"), 200, R"({"error":"invalid_grant"})"},
             Case{"401 without error", std::string("r1"), 401, R"({})"},
         }) {
        saved(stale_set("a1", c.refresh));
        const std::size_t sent_before = requests().size();
        if (c.body)
            reply(c.status, c.body);
        auto r = load_fresh_now();
        ASSERT_FALSE(r.ok()) << c.rule;
        EXPECT_EQ(r.error().message(),
                  "auth_required: saved session expired; sign in with Quorlande again")
            << c.rule;
        EXPECT_EQ(r.error().kind(), Errc::auth_required) << c.rule;
        EXPECT_FALSE(fs::exists(auth_)) << c.rule;
        EXPECT_EQ(requests().size() - sent_before, c.body ? 1u : 0u) << c.rule;
    }
}

// Failures that are no refusal keep the saved session and carry the retry prefix.
TEST_F(LoadFreshTest, OtherFailuresKeepSession) {
    saved(stale_set("a1", "r1"));
    const std::string before = file_text();

    reply(500, "<html>oops</html>");
    auto r = load_fresh_now();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(),
                StartsWith("auth_refresh_failed: unexpected refresh response (500 Internal Server "
                           "Error): "));
    EXPECT_THAT(r.error().message(), ::testing::EndsWith(": <html>oops</html>"));
    EXPECT_NE(r.error().kind(), Errc::auth_required);
    EXPECT_EQ(file_text(), before);

    // A refusal text in the body itself counts as a refusal.
    reply(502, "upstream said invalid_grant");
    r = load_fresh_now();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "auth_required: saved session expired; sign in with Quorlande again");
    EXPECT_FALSE(fs::exists(auth_));

    saved(stale_set("a1", "r1"));
    AccountService gone = service();
    gone.origin = closed_origin();
    r = run(load_fresh(auth_, gone, clock_));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("auth_refresh_failed: "));
    EXPECT_EQ(file_text(), before);
}

// Token values quoted from an unexpected answer are redacted in the failure text.
TEST_F(LoadFreshTest, QuotedBodyCarriesNoTokens) {
    saved(stale_set("a1", "r1"));
    reply(200, R"({"access_token":"SECRET-A","refresh_token":"SECRET-R","expires_in":"soon"})");
    auto r = load_fresh_now();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("auth_refresh_failed: unexpected refresh response "
                                                "(200 OK): "));
    EXPECT_THAT(r.error().message(), Not(HasSubstr("SECRET")));
    EXPECT_THAT(r.error().message(),
                HasSubstr(R"("access_token":"[redacted]","refresh_token":"[redacted]")"));

    // The array form, and pages that echo the node's own refresh token back, in any shape.
    const std::string echoes[] = {
        R"(["SECRET-A","SECRET-R","Bearer","soon"])",
        "<pre>refresh_token=SENT-SECRET-R&grant_type=refresh_token</pre>",
        R"({"error":"server_error","error_description":"SENT-SECRET-R was not found"})",
        R"({"error":"SENT-SECRET-R"})",
    };
    for (const std::string& body : echoes) {
        saved(stale_set("a1", "SENT-SECRET-R"));
        reply(500, body);
        auto echoed = load_fresh_now();
        ASSERT_FALSE(echoed.ok()) << body;
        EXPECT_THAT(echoed.error().message(), Not(HasSubstr("SECRET"))) << body;
    }
}

// A service that names the session it turns away echoes the access token saved before the
// refresh; like the refresh token, it never reaches a failure text, whatever the answer's shape.
TEST_F(LoadFreshTest, FailureTextsCarryNoSavedAccessToken) {
    struct Case {
        unsigned status;
        std::string body;
        std::string starts;  // the whole text when `ends` is empty
        std::string ends;
    };
    const std::vector<Case> cases = {
        {503,
         R"({"error":"temporarily_unavailable","error_description":"session OLD-ACCESS busy"})",
         "auth_refresh_failed: refresh failed (503 Service Unavailable): temporarily_unavailable "
         "session [redacted] busy",
         ""},
        {500, R"({"error":"OLD-ACCESS"})",
         "auth_refresh_failed: refresh failed (500 Internal Server Error): [redacted] ", ""},
        {502, "<p>session OLD-ACCESS is gone</p>",
         "auth_refresh_failed: unexpected refresh response (502 Bad Gateway): ",
         ": <p>session [redacted] is gone</p>"},
        {500, R"({"session":"OLD-ACCESS","expires_in":"soon"})",
         "auth_refresh_failed: unexpected refresh response (500 Internal Server Error): ",
         R"(: {"session":"[redacted]","expires_in":"soon"})"},
        // The reader's own message quotes the value it refused.
        {200, R"({"expires_in":"OLD-ACCESS"})",
         "auth_refresh_failed: unexpected refresh response (200 OK): invalid type: string "
         "\"[redacted]\"",
         R"(: {"expires_in":"[redacted]"})"},
    };
    for (const Case& c : cases) {
        saved(stale_set("OLD-ACCESS", "r1"));
        const std::string before = file_text();
        reply(c.status, c.body);
        auto r = load_fresh_now();
        ASSERT_FALSE(r.ok()) << c.body;
        if (c.ends.empty()) {
            EXPECT_EQ(r.error().message(), c.starts) << c.body;
        } else {
            EXPECT_THAT(r.error().message(), StartsWith(c.starts)) << c.body;
            EXPECT_THAT(r.error().message(), ::testing::EndsWith(c.ends)) << c.body;
        }
        EXPECT_THAT(r.error().message(), Not(HasSubstr("OLD-ACCESS"))) << c.body;
        EXPECT_EQ(file_text(), before) << "a failure that is no refusal keeps the session";
    }
}

// A service may echo the saved access token or the sent refresh token escaped as its own output
// format escapes text (JSON, a form body, HTML); no spelling of either reaches a failure text, and
// a huge answer is quoted cut short, after the masking.
TEST_F(LoadFreshTest, FailureTextsCarryNoEscapedTokens) {
    struct Case {
        unsigned status;
        std::string body;
        std::string ends;  // the whole text after "auth_refresh_failed: " when it starts "refresh"
    };
    const std::string huge =
        std::string(1995, 'x') + R"(OLD\/ACCESS+1)" + std::string(1u << 20, 'y');
    const std::vector<Case> cases = {
        {500, "<p>session OLD/ACCESS+1 is gone</p>", ": <p>session [redacted] is gone</p>"},
        {500, R"({"error":"server_error","session":"OLD\/ACCESS+1","expires_in":"soon"})",
         R"(: {"error":"server_error","session":"[redacted]","expires_in":"soon"})"},
        {500, R"({"session":"OLD\u002FACCESS\u002b1","expires_in":[]})",
         R"(: {"session":"[redacted]","expires_in":[]})"},
        {502, "grant_type=refresh_token&token=SENT%2FREFRESH%3d2&client_id=quorvane-node",
         ": grant_type=refresh_token&token=[redacted]&client_id=quorvane-node"},
        {502, "<p>session OLD&#47;ACCESS&#43;1 is gone</p>", ": <p>session [redacted] is gone</p>"},
        {502, "<p>you sent SENT&sol;REFRESH&equals;2</p>", ": <p>you sent [redacted]</p>"},
        {500, R"(echo OLD\u002F%41CCESS&plus;1)", ": echo [redacted]"},
        {500, R"({"detail":"SENT\/REFRESH=2 and OLD\/ACCESS+1","expires_in":"x"})",
         R"(: {"detail":"[redacted] and [redacted]","expires_in":"x"})"},
        // The reader's message quotes the decoded value, the body the escaped one.
        {200, R"({"expires_in":"OLD\/ACCESS+1"})", R"(: {"expires_in":"[redacted]"})"},
        {503,
         R"({"error":"temporarily_unavailable","error_description":"session OLD%2fACCESS%2b1 busy"})",
         "refresh failed (503 Service Unavailable): temporarily_unavailable session [redacted] "
         "busy"},
        {503,
         R"({"error":"temporarily_unavailable","error_description":"SENT&#x2F;REFRESH&#x3D;2 unknown"})",
         "refresh failed (503 Service Unavailable): temporarily_unavailable [redacted] unknown"},
        {500, huge, ": " + std::string(1995, 'x') + "[reda\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        saved(stale_set("OLD/ACCESS+1", "SENT/REFRESH=2"));
        const std::string before = file_text();
        reply(c.status, c.body);
        auto r = load_fresh_now();
        ASSERT_FALSE(r.ok()) << c.body;
        const std::string& message = r.error().message();
        if (c.ends.starts_with("refresh")) {
            EXPECT_EQ(message, "auth_refresh_failed: " + c.ends);
        } else {
            EXPECT_THAT(message, StartsWith("auth_refresh_failed: unexpected refresh response ("))
                << c.body.substr(0, 80);
            EXPECT_THAT(message, ::testing::EndsWith(c.ends)) << c.body.substr(0, 80);
        }
        EXPECT_THAT(message, Not(HasSubstr("ACCESS"))) << c.body.substr(0, 80);
        EXPECT_THAT(message, Not(HasSubstr("REFRESH"))) << c.body.substr(0, 80);
        EXPECT_LT(message.size(), 4500u);
        EXPECT_EQ(file_text(), before) << "a failure that is no refusal keeps the session";
    }
}

// A refresh answer without a token but with an error names both in its text.
TEST_F(LoadFreshTest, RefreshFailureTexts) {
    const TokenSet s = stale_set("a1", "r1");
    struct Case {
        unsigned status;
        const char* body;
        const char* text;
    };
    for (const Case& c : {
             Case{200, R"({"error":"invalid_grant"})", "refresh failed (200 OK): invalid_grant "},
             Case{400, R"({"error":"invalid_grant","error_description":"reused"})",
                  "refresh failed (400 Bad Request): invalid_grant reused"},
             Case{503, R"({"token_type":"Bearer"})",
                  "refresh failed (503 Service Unavailable): missing_access_token "},
         }) {
        reply(c.status, c.body);
        auto r = run(refresh(s, service(), clock_));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.text);
    }
}

// Two writers: a refusal after another process already rotated the session takes the new
// tokens when they are fresh, and asks for a retry when they are not.
TEST_F(LoadFreshTest, RotationByAnotherProcess) {
    const TokenSet mine = stale_set("a1", "r1");
    saved(mine);
    // The other process refreshes first and saves its new set.
    reply(200, R"({"access_token":"a2","refresh_token":"r2"})");
    auto theirs = load_fresh_now();
    ASSERT_TRUE(theirs.ok()) << theirs.error().message();
    // This caller, holding the set it read before, is refused for the rotated refresh token.
    reply(400, R"({"error":"invalid_grant"})");
    auto refused = run(refresh(mine, service(), clock_));
    ASSERT_FALSE(refused.ok());
    auto resolved = resolve_refresh_failure(auth_, mine, refused.error().message(), now);
    ASSERT_TRUE(resolved.ok()) << resolved.error().message();
    EXPECT_EQ(*resolved, *theirs);
    EXPECT_EQ(load(auth_), *theirs);

    // Rotated tokens that are themselves stale: retry, and the file stays.
    TokenSet rotated_stale = stale_set("a3", "r3");
    saved(rotated_stale);
    auto retry = resolve_refresh_failure(auth_, mine, "refresh failed (400 Bad Request): x ", now);
    ASSERT_FALSE(retry.ok());
    EXPECT_EQ(retry.error().message(),
              "auth_refresh_failed: saved session was rotated by another process; retry");
    EXPECT_NE(retry.error().kind(), Errc::auth_required);
    EXPECT_EQ(load(auth_), rotated_stale);

    // Only the refresh token changed: also another caller's work.
    TokenSet same_access = fresh_set("a1", "r9");
    saved(same_access);
    auto other = resolve_refresh_failure(auth_, mine, "invalid_grant", now);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other, same_access);

    // A failure without a refusal marker never looks at the file.
    auto network = resolve_refresh_failure(auth_, mine, "connection refused", now);
    ASSERT_FALSE(network.ok());
    EXPECT_EQ(network.error().message(), "auth_refresh_failed: connection refused");
}

// The refresh runs over HTTPS against a CA made at test time, and fails without that CA.
TEST_F(LoadFreshTest, RefreshOverHttps) {
    const fakes::TestCa ca = fakes::TestCa::make();
    fakes::FakeHttpServer tls(ioc_, ca.issue({"127.0.0.1"}));
    AccountService s;
    s.origin = tls.url("");
    s.extra_ca_pem = ca.cert_pem();
    ASSERT_EQ(s.origin.rfind("https://", 0), 0u);

    saved(stale_set("a1", "r1"));
    tls.push(fakes::FakeReply::ok(R"({"access_token":"a2"})"));
    auto r = run(load_fresh(auth_, s, clock_));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->access_token, "a2");

    saved(stale_set("a1", "r1"));
    s.extra_ca_pem.clear();
    tls.push(fakes::FakeReply::ok(R"({"access_token":"a3"})"));
    auto untrusted = run(load_fresh(auth_, s, clock_));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_THAT(untrusted.error().message(), StartsWith("auth_refresh_failed: "));
    EXPECT_EQ(load(auth_)->access_token, "a1");
}

}  // namespace
}  // namespace node::deviceauth
