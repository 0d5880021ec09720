// The activity poller against the fake companion service: its cursor, its log lines after
// failures and its end on the stop signal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "deviceauth/token_set.hpp"
#include "fakes/fake_vistrel.hpp"
#include "fixture.hpp"
#include "rt/watch.hpp"
#include "vistrel_supervisor/detail/activity_poller.hpp"

namespace node::vistrel_supervisor {
namespace {

using namespace testing;
using fakes::FakeVistrel;
using ::testing::ElementsAre;

class PollerTest : public SupervisorWorld {
protected:
    void sign_in() {
        deviceauth::TokenSet set;
        set.access_token = "access-token-1";
        ASSERT_TRUE(deviceauth::save(folder_ / "auth.json", set).ok());
    }

    vistrel::VistrelOptions poll_options(std::chrono::milliseconds period) const {
        auto o = options();
        o.clock = &rt::system_clock();
        o.timings.vistrel_activity_poll = period;
        return o;
    }

    void start(std::string base_url, std::chrono::milliseconds period) {
        boost::asio::co_spawn(
            ioc_,
            reconcile_activity(app(), poll_options(period), std::move(base_url), stop_.subscribe()),
            [this](std::exception_ptr) { done_ = true; });
    }
    void stop() {
        stop_.set(true);
        ASSERT_TRUE(run_until([&] { return done_; }, std::chrono::seconds(5)));
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& p : events_->named("node:log"))
            out.push_back(parsed(p).find("message")->as_string());
        return out;
    }

    FakeVistrel service_{ioc_};
    rt::WatchSender<bool> stop_{false};
    bool done_ = false;
};

// The reply's integer cursor is asked for next; a reply without one, or with a fraction, keeps the
// cursor it had. Every reply goes to the console unchanged.
TEST_F(PollerTest, FollowsTheCursorOfTheReplies) {
    sign_in();
    service_.push(FakeVistrel::json(200, R"({"cursor":17,"activities":[{"id":"a"}]})"));
    service_.push(FakeVistrel::json(200, R"({"activities":[]})"));
    service_.push(FakeVistrel::json(200, R"({"cursor":17.5})"));
    service_.push(FakeVistrel::json(200, R"({"cursor":20})"));
    start(service_.origin(), std::chrono::milliseconds(5));
    ASSERT_TRUE(run_until([&] { return service_.requests().size() >= 5; }));
    stop();

    std::vector<std::string> targets;
    for (const auto& r : service_.requests())
        targets.push_back(r.target);
    targets.resize(5);
    EXPECT_THAT(targets, ElementsAre("/api/node/activity?limit=50",
                                     "/api/node/activity?updated_since=17&limit=50",
                                     "/api/node/activity?updated_since=17&limit=50",
                                     "/api/node/activity?updated_since=17&limit=50",
                                     "/api/node/activity?updated_since=20&limit=50"));
    auto snapshots = events_->named("node:activity-snapshot");
    snapshots.resize(4);
    EXPECT_THAT(snapshots,
                ElementsAre(R"({"activities":[{"id":"a"}],"cursor":17})", R"({"activities":[]})",
                            R"({"cursor":17.5})", R"({"cursor":20})"));
}

// A failure is logged once until its text changes or a request succeeds.
TEST_F(PollerTest, LogsEachFailureTextOnceUntilASuccess) {
    sign_in();
    service_.push(FakeVistrel::json(500, R"({"error":"down"})"));
    service_.push(FakeVistrel::json(500, R"({"error":"down"})"));
    service_.push(FakeVistrel::json(200, R"({})"));
    service_.push(FakeVistrel::json(500, R"({"error":"down"})"));
    service_.push(FakeVistrel::json(500, R"({"error":"other"})"));
    service_.push(FakeVistrel::json(500, R"({"error":"other"})"));
    start(service_.origin(), std::chrono::milliseconds(5));
    ASSERT_TRUE(run_until([&] { return service_.requests().size() >= 6; }));
    stop();
    auto lines = warnings();
    lines.resize(3);
    const std::string prefix =
        "Vistrel activity reconciliation: Vistrel request failed (500 Internal Server Error): ";
    EXPECT_THAT(lines, ElementsAre(prefix + "down", prefix + "down", prefix + "other"));
    for (const auto& p : events_->named("node:log"))
        EXPECT_EQ(parsed(p).find("level")->as_string(), "warn");
}

// Neither a snapshot nor the log line of a failure carries an echo of the bearer token or of a
// credential in the file as it is at that request.
TEST_F(PollerTest, EchoedSecretsAreMasked) {
    sign_in();
    pairings({"enabled"});
    service_.push(FakeVistrel::json(
        200, R"({"activities":[{"log":"secret-0 and access-token-1"}],"cursor":1})"));
    service_.push(FakeVistrel::json(200, R"({"activities":[]})"));
    service_.push(
        FakeVistrel::json(401, R"({"error":"token access\u002dtoken-1 refused for secret%2D1"})"));
    start(service_.origin(), std::chrono::milliseconds(5));
    ASSERT_TRUE(run_until([&] { return service_.requests().size() >= 2; }));
    pairings({"enabled", "enabled"});
    ASSERT_TRUE(run_until([&] { return !warnings().empty(); }));
    stop();
    EXPECT_EQ(events_->named("node:activity-snapshot").front(),
              R"({"activities":[{"log":"[redacted] and [redacted]"}],"cursor":1})");
    EXPECT_EQ(warnings().front(),
              "Vistrel activity reconciliation: Vistrel request failed (401 Unauthorized): token "
              "[redacted] refused for [redacted]");
}

// Failures that come before any request (no sign-in, a companion URL with a path) are logged once
// however often the poller tries.
TEST_F(PollerTest, ARepeatedFailureBeforeAnyRequestIsLoggedOnce) {
    struct Case {
        bool signed_in;
        std::string base_url;
        std::string line;
    } cases[] = {
        {false, "", "Vistrel activity reconciliation: auth_required: sign in with Quorlande first"},
        {true, "/path",
         "Vistrel activity reconciliation: Vistrel URL must be an origin without a path, query, "
         "or fragment"},
    };
    for (const auto& c : cases) {
        events_->clear();
        done_ = false;
        stop_ = rt::WatchSender<bool>(false);
        if (c.signed_in)
            sign_in();
        start(service_.origin() + c.base_url, std::chrono::milliseconds(2));
        // Many periods pass.
        run_until([] { return false; }, std::chrono::milliseconds(200));
        stop();
        EXPECT_THAT(warnings(), ElementsAre(c.line)) << c.base_url;
    }
    EXPECT_TRUE(service_.requests().empty());
}

// The stop signal ends the wait between two requests at once, and no request follows.
TEST_F(PollerTest, StopEndsTheWaitAtOnce) {
    sign_in();
    service_.push(FakeVistrel::json(200, R"({"cursor":1})"));
    start(service_.origin(), std::chrono::milliseconds(5000));
    ASSERT_TRUE(run_until([&] { return !events_->named("node:activity-snapshot").empty(); }));
    const auto before = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    EXPECT_EQ(service_.requests().size(), 1u);
}

}  // namespace
}  // namespace node::vistrel_supervisor
