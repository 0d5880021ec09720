#include "deviceauth/device_flow.hpp"

#include "account_fixture.hpp"
#include "fakes/test_ca.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace node::deviceauth {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Inside this namespace, plain `testing` means node::deviceauth::testing, where the fixture and
// FakeClock live. Names from the GoogleTest namespace therefore need the leading `::`, as in
// `::testing::EndsWith`.
class DeviceFlowTest : public testing::AccountServiceTest {
protected:
    core::Result<std::string> start_command() { return run(device_auth_start(service())); }
    // Goes through the whole command: a success saves the token set under dirs() and yields only a
    // text, so tests must read the file to see the tokens.
    core::Result<std::string> poll_command(std::uint64_t interval, std::uint64_t expires_in) {
        return run(device_auth_poll(dirs(), "dc-1", interval, expires_in, service(), clock_));
    }
    // Runs the polling loop alone. It is given no folder, and its result is the token set itself.
    core::Result<TokenSet> poll_only(std::uint64_t interval, std::uint64_t expires_in) {
        return run(poll("dc-1", interval, expires_in, service(), clock_));
    }
    // Rooted at the folder that holds auth_, so what the poll command saves is the file that
    // file_text() and load(auth_) read.
    config::AppDirs dirs() const { return config::AppDirs::at(auth_.parent_path()); }
    void pending(int times, unsigned status = 400) {
        for (int i = 0; i < times; ++i)
            reply(status, R"({"error":"authorization_pending"})");
    }
};

// The start request names the client and scope; absent interval and expiry take 5 and 600.
TEST_F(DeviceFlowTest, StartReplyWithDefaults) {
    // The unknown member "x" must be ignored, and the members arrive in another order than the
    // command prints them.
    reply(200, R"({"verification_uri":"https://a/d","user_code":"ABCD","device_code":"dc","x":1})");
    auto r = start_command();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, R"({"device_code":"dc","user_code":"ABCD","verification_uri":"https://a/d",)"
                  R"("verification_uri_complete":null,"interval":5,"expires_in":600})");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].method, "POST");
    EXPECT_EQ(requests()[0].target, "/oauth/device_authorization");
    EXPECT_EQ(requests()[0].body,
              R"({"client_id":"quorvane-node","scope":"openid profile email offline_access"})");
    EXPECT_EQ(requests()[0].header("Content-Type").value_or(""), "application/json");
    EXPECT_FALSE(requests()[0].header("Authorization").has_value());

    // Values the service does give replace the defaults: 7 and 30 here, instead of 5 and 600.
    reply(200, R"({"device_code":"dc","user_code":"U","verification_uri":"v",)"
               R"("verification_uri_complete":"v?c=U","interval":7,"expires_in":30})");
    r = start_command();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_THAT(*r,
                HasSubstr(R"("verification_uri_complete":"v?c=U","interval":7,"expires_in":30})"));
}

// Start failures quote the status and the body (tokens redacted), without reading it as JSON.
TEST_F(DeviceFlowTest, StartFailures) {
    reply(400, R"({"error":"invalid_client"})");
    auto r = start_command();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              R"(device_authorization failed (400 Bad Request): {"error":"invalid_client"})");

    reply(200, R"({"device_code":"dc","verification_uri":"v"})");
    r = start_command();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("unexpected device_authorization response: "));
    EXPECT_THAT(r.error().message(), HasSubstr("user_code"));
    EXPECT_THAT(r.error().message(),
                ::testing::EndsWith(R"(: {"device_code":"dc","verification_uri":"v"})"));

    reply(200, R"({"device_code":"dc","user_code":"U","verification_uri":"v","interval":-5})");
    r = start_command();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("unexpected device_authorization response: "));

    reply(500, R"({"access_token":"LEAKED"})");
    r = start_command();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().message(),
        R"(device_authorization failed (500 Internal Server Error): {"access_token":"[redacted]"})");

    // A huge answer is quoted cut short.
    reply(502, std::string(1u << 20, 'e'));
    r = start_command();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "device_authorization failed (502 Bad Gateway): " +
                                       std::string(2000, 'e') + "\xE2\x80\xA6");
}

// Pending answers (whatever their status) keep polling; the token is saved and null replied.
TEST_F(DeviceFlowTest, PollSavesTokenSet) {
    pending(1);
    // The same error under status 200 must also count as pending, so the error code decides and
    // not the status.
    pending(1, 200);
    reply(200, R"({"access_token":"a1","refresh_token":"r1"})");
    // Sets only the wall clock. The waits move the separate monotonic clock, so the saved time is
    // exactly this value although 6 seconds of waiting pass.
    clock_.set_epoch(1'700'000'123);
    auto r = poll_command(2, 600);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, "null");
    // A wait comes before each request, the first included: three answers, three waits.
    EXPECT_THAT(clock_.waits(), ElementsAre(seconds(2), seconds(2), seconds(2)));
    ASSERT_EQ(requests().size(), 3u);
    EXPECT_EQ(requests()[0].target, "/oauth/token");
    EXPECT_EQ(requests()[0].body,
              R"({"client_id":"quorvane-node","device_code":"dc-1",)"
              R"("grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
    EXPECT_EQ(file_text(),
              "{\n  \"access_token\": \"a1\",\n  \"refresh_token\": \"r1\",\n"
              "  \"token_type\": null,\n  \"expires_in\": null,\n"
              "  \"obtained_at_epoch_seconds\": 1700000123\n}");
}

// The service's hook hears of every request once it has gone out, the polls' too, and of none
// that could not reach the service.
TEST_F(DeviceFlowTest, RequestsSentTellTheHook) {
    int sent = 0;
    AccountService s = service();
    s.on_request_sent = [&sent] { ++sent; };
    reply(200, R"({"device_code":"dc","user_code":"U","verification_uri":"v"})");
    ASSERT_TRUE(run(device_auth_start(s)).ok());
    EXPECT_EQ(sent, 1);
    pending(1);
    reply(200, R"({"access_token":"a1","refresh_token":"r1"})");
    ASSERT_TRUE(run(poll("dc-1", 1, 600, s, clock_)).ok());
    EXPECT_EQ(sent, 3);

    s.origin = closed_origin();
    EXPECT_FALSE(run(poll("dc-1", 1, 600, s, clock_)).ok());
    EXPECT_EQ(sent, 3);
}

// "slow_down" adds five seconds to every later wait; an interval of 0 waits one second.
TEST_F(DeviceFlowTest, PollIntervals) {
    reply(400, R"({"error":"slow_down"})");
    reply(400, R"({"error":"slow_down"})");
    reply(200, R"({"access_token":"a","error":"authorization_pending"})");  // a token wins
    auto set = poll_only(5, 600);
    ASSERT_TRUE(set.ok()) << set.error().message();
    EXPECT_EQ(set->access_token, "a");
    // The first wait uses the given 5; the two slow_down answers raise it to 10 and then 15.
    EXPECT_THAT(clock_.waits(), ElementsAre(seconds(5), seconds(10), seconds(15)));

    // A new clock starts with an empty list of waits, while clock_ already holds the three from
    // above.
    testing::FakeClock fresh_clock;
    pending(1);
    reply(200, R"({"access_token":"b"})");
    set = run(poll("dc-1", 0, 600, service(), fresh_clock));
    ASSERT_TRUE(set.ok()) << set.error().message();
    EXPECT_THAT(fresh_clock.waits(), ElementsAre(seconds(1), seconds(1)));
}

// The deadline is checked before each wait: an expiry of 0 still allows exactly one request.
TEST_F(DeviceFlowTest, PollExpires) {
    // The queue serves both polls below: the first takes one answer and the second three, leaving
    // one unused.
    pending(5);
    // At the start the clock is not yet past the deadline, so one wait and one request follow;
    // that 5-second wait then puts it past.
    auto r = poll_command(5, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "device code expired before it was approved");
    EXPECT_EQ(requests().size(), 1u);

    testing::FakeClock clock;
    // requests() keeps growing over the whole test, so the second poll is measured by the
    // difference.
    const std::size_t before = requests().size();
    // The checks at 0, 5 and 10 are within 12, so three requests go out, the last at 15; the next
    // check finds 15 past 12 and ends the poll.
    auto set = run(poll("dc-1", 5, 12, service(), clock));  // waits end at 5, 10, 15
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(), "device code expired before it was approved");
    EXPECT_EQ(requests().size() - before, 3u);
    EXPECT_FALSE(fs::exists(auth_));
}

// Denied, expired and unknown errors end the poll with the code and description; nothing saved.
TEST_F(DeviceFlowTest, PollErrorAnswers) {
    struct Case {
        unsigned status;
        const char* body;
        const char* text;
    };
    // The text is the code, a space and the description, so a missing description leaves the
    // trailing space seen after "expired_token".
    for (const Case& c : {
             Case{400, R"({"error":"access_denied","error_description":"user said no"})",
                  "device authorization failed: access_denied user said no"},
             Case{400, R"({"error":"expired_token"})",
                  "device authorization failed: expired_token "},
             Case{200, R"({})", "token endpoint returned 200 OK with neither a token nor an error"},
             Case{503, R"({"token_type":"Bearer"})",
                  "token endpoint returned 503 Service Unavailable with neither a token nor an "
                  "error"},
         }) {
        reply(c.status, c.body);
        auto r = poll_command(1, 600);
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_EQ(r.error().message(), c.text);
        EXPECT_FALSE(fs::exists(auth_));
    }

    reply(502, "<html>bad gateway</html>");
    auto r = poll_command(1, 600);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("unexpected token response: "));
    // Unlike a failed start, this message does not quote the body.
    EXPECT_THAT(r.error().message(), Not(HasSubstr("bad gateway")));
}

// An answer whose body breaks off is an unexpected answer, not a request that could not be sent.
TEST_F(DeviceFlowTest, PollBodyReadFailureIsAnUnexpectedAnswer) {
    // The reply starts with status 200 and then stops inside the JSON, so the failure arises while
    // reading the body.
    server_.push(fakes::FakeReply::cut_body(R"({"error":"authoriz)", 200));
    auto r = poll_command(1, 600);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("unexpected token response: "));
    EXPECT_THAT(r.error().message(), HasSubstr("error reading response body from"));
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_FALSE(fs::exists(auth_));
}

// A request that cannot be sent ends the poll at once; it is not retried.
TEST_F(DeviceFlowTest, PollSendFailureIsFinal) {
    AccountService gone = service();
    gone.origin = closed_origin();
    auto r = run(device_auth_poll(dirs(), "dc-1", 1, 600, gone, clock_));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().message().empty());
    // One wait shows that the poll waited before trying and did not go round again.
    EXPECT_EQ(clock_.waits().size(), 1u);
    EXPECT_FALSE(fs::exists(auth_));
}

// Without a configuration folder the approved sign-in cannot be kept: "unknown path".
TEST_F(DeviceFlowTest, PollWithoutFolder) {
    reply(200, R"({"access_token":"a1"})");
    auto r = run(device_auth_poll(config::AppDirs::unknown(), "dc-1", 1, 600, service(), clock_));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "unknown path");
}

// The largest interval and expiry saturate: the deadline is held at the latest time point, waits
// at the longest duration, and slow-down never wraps a long interval round to a short one.
TEST_F(DeviceFlowTest, PollArithmeticSaturates) {
    reply(400, R"({"error":"slow_down"})");
    // The single wait of the longest duration uses up all the time there is, so the poll expires
    // after one answer.
    auto r = poll_only(u64_max, u64_max);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "device code expired before it was approved");
    EXPECT_THAT(clock_.waits(), ElementsAre(rt::Clock::Duration::max()));

    testing::FakeClock frozen;
    // With the clock standing still the 600-second deadline is never reached, so the waits after
    // each slow_down can be seen.
    frozen.freeze();
    reply(400, R"({"error":"slow_down"})");
    reply(400, R"({"error":"slow_down"})");
    reply(200, R"({"access_token":"b"})");
    // Plain 64-bit addition would wrap here: u64_max - 2 plus 5 gives 2, turning the longest wait
    // into two seconds.
    auto set = run(poll("dc-1", u64_max - 2, 600, service(), frozen));
    ASSERT_TRUE(set.ok()) << set.error().message();
    EXPECT_THAT(frozen.waits(), ElementsAre(rt::Clock::Duration::max(), rt::Clock::Duration::max(),
                                            rt::Clock::Duration::max()));
}

// The whole flow runs over HTTPS against a CA made at test time.
TEST_F(DeviceFlowTest, OverHttps) {
    const fakes::TestCa ca = fakes::TestCa::make();
    fakes::FakeHttpServer tls(ioc_, ca.issue({"127.0.0.1"}));
    AccountService s;
    s.origin = tls.url("");
    s.extra_ca_pem = ca.cert_pem();
    // Answers go to this server's own queue, since reply() does not feed it: first the start
    // answer, then the token.
    tls.push(
        fakes::FakeReply::ok(R"({"device_code":"dc","user_code":"U","verification_uri":"v"})"));
    tls.push(fakes::FakeReply::ok(R"({"access_token":"a1"})"));
    auto started = run(device_auth_start(s));
    ASSERT_TRUE(started.ok()) << started.error().message();
    auto polled = run(device_auth_poll(dirs(), "dc", 5, 600, s, clock_));
    ASSERT_TRUE(polled.ok()) << polled.error().message();
    EXPECT_EQ(load(auth_)->access_token, "a1");
    EXPECT_EQ(tls.requests().size(), 2u);
}

}  // namespace
}  // namespace node::deviceauth
