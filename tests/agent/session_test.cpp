#include "agent/connection.hpp"
#include "agent/relay_run.hpp"
#include "deviceauth/errc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace node::agent {
namespace {

namespace asio = boost::asio;
using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A blank id is replaced by one from the host name for the whole run; any other is kept as
// stored, spaces and all.
TEST(EffectiveDeviceId, BlankIdsComeFromTheHostName) {
    struct Case {
        std::string stored;
        std::string host;
        std::string expected;
    };
    for (const Case& c : {Case{"dev-1", "box", "dev-1"}, Case{"  dev-1 ", "box", "  dev-1 "},
                          Case{"", "box", "node-box"}, Case{" \t\n", "box", "node-box"},
                          Case{"", "unknown", "node-unknown"}}) {
        EXPECT_EQ(effective_device_id(c.stored, c.host), c.expected) << '"' << c.stored << '"';
    }
}

// A relay that closes cleanly makes the loop announce the wait, without a log line, and connect
// again after the (shortened) wait.
TEST(RelaySession, CleanCloseReconnects) {
    RelayRun run;
    run.start();
    ASSERT_TRUE(run.until([&] { return run.relay.connections() == 1; }));
    run.relay.close();
    ASSERT_TRUE(run.until([&] { return run.relay.connections() == 2; }));
    ASSERT_TRUE(run.frames_at_least(3));
    auto lines = run.sink->lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.begin() + 3),
        ElementsAre(status_line(true, "connecting"), status_line(true, "reconnecting in 3s"),
                    status_line(true, "connecting")));
    // The second connection says hello again, first.
    EXPECT_EQ(type_of(run.texts_of(2).at(0)), "auth");
}

// A reset connection ends with "connection ended: " and the client's text, then the wait.
TEST(RelaySession, ResetIsLoggedThenReconnects) {
    RelayRun run;
    run.start();
    ASSERT_TRUE(run.until([&] { return run.relay.connections() == 1; }));
    run.relay.reset();
    ASSERT_TRUE(run.line_seen(status_line(true, "reconnecting in 3s")));
    auto events = run.sink->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].name, "node:log");
    EXPECT_THAT(events[1].value().object().at("message").as_string(),
                StartsWith("connection ended: "));
    EXPECT_TRUE(run.until([&] { return run.relay.connections() == 2; }));
}

// A 401 to the upgrade deletes the saved sign-in and ends the relay side of the run, with the
// console told in this order; there is no second attempt.
TEST(RelaySession, RejectedUpgradeEndsTheRun) {
    RelayRun run;
    run.relay.refuse_next(401, "no");
    run.start();
    ASSERT_TRUE(run.until([&] { return run.done(); }));
    EXPECT_FALSE(std::filesystem::exists(run.config.token_path));
    EXPECT_THAT(
        run.sink->lines(),
        ElementsAre(
            status_line(true, "connecting"),
            R"(node:status {"authRequired":true,"connected":false,"message":"saved session was rejected; sign in with Quorlande again","running":false})",
            R"(node:log {"level":"error","message":"saved session was rejected; sign in with Quorlande again"})",
            status_line(false, "stopped")));
    EXPECT_EQ(run.relay.upgrades().size(), 1u);
}

// The sign-in is lost where a connection fails with the sign-in kind: a missing sign-in and a 401
// to the upgrade carry it, another refusal does not. The kind decides, not the text: the same
// "auth_required:" texts without it are ordinary errors.
TEST(RelaySession, SignInLossIsToldByTheKind) {
    struct Case {
        std::string name;
        std::function<void(RelayRun&)> arrange;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"401 to the upgrade", [](RelayRun& run) { run.relay.refuse_next(401, "no"); }, true},
        {"nothing saved", [](RelayRun& run) { std::filesystem::remove(run.config.token_path); },
         true},
        {"500 to the upgrade", [](RelayRun& run) { run.relay.refuse_next(500); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRun run;
        c.arrange(run);
        // The coroutine keeps references to these: they outlive it.
        const App app = run.app;
        auto serve = connect_and_serve(app, run.config, "dev-1", run.gate, run.stop.subscribe());
        core::Status ended = node::testing::run_task(run.ioc, std::move(serve));
        ASSERT_FALSE(ended.ok());
        EXPECT_EQ(ended.error().kind() == deviceauth::Errc::auth_required, c.lost)
            << ended.error().message();
        EXPECT_EQ(lost_sign_in_message(ended.error()).has_value(), c.lost);
    }

    const std::string rejected(session_rejected_message);
    EXPECT_EQ(lost_sign_in_message(deviceauth::auth_required_error(rejected)),
              "saved session was rejected; sign in with Quorlande again");
    EXPECT_EQ(lost_sign_in_message(core::Error(rejected)), std::nullopt);
    EXPECT_EQ(lost_sign_in_message(core::Error(
                  "auth_required: relay rejected this node; check its fleet access in relay")),
              std::nullopt);
}

// Other refusals and set-up failures are ordinary errors: logged, then the wait and a new
// attempt. A missing sign-in is the sign-in loss (without network traffic).
TEST(RelaySession, SetUpFailures) {
    {
        RelayRun run;
        run.relay.refuse_next(500);
        run.start();
        ASSERT_TRUE(run.until([&] { return run.relay.connections() == 1; }));
        auto events = run.sink->events();
        EXPECT_EQ(events[1].value().object().at("message").as_string(),
                  "connection ended: WebSocket upgrade refused: 500 Internal Server Error");
        EXPECT_TRUE(std::filesystem::exists(run.config.token_path));
    }
    {
        RelayRun run;
        std::filesystem::remove(run.config.token_path);
        run.start();
        ASSERT_TRUE(run.until([&] { return run.done(); }));
        EXPECT_TRUE(
            run.has_line(R"(node:log {"level":"error","message":"sign in with Quorlande first"})"));
        EXPECT_TRUE(run.relay.upgrades().empty());
    }
    {
        // "auth_required:" with nothing after it is an ordinary error.
        RelayRun run;
        run.config.relay_url = "http://127.0.0.1:1/agent";
        run.start();
        ASSERT_TRUE(run.line_seen(status_line(true, "reconnecting in 3s")));
        EXPECT_THAT(run.sink->events()[1].value().object().at("message").as_string(),
                    StartsWith("connection ended: WebSocket URL must begin with"));
    }
}

// A stop during the wait ends the run at once, with no further attempt; a stop already set at the
// start produces only "stopped".
TEST(RelaySession, StopDuringTheWaitAndBeforeTheStart) {
    rt::Timings timings = rt::Timings::shortened();
    timings.relay_reconnect = std::chrono::hours(1);
    {
        RelayRun run(timings);
        run.relay.refuse_next(500);
        run.start();
        ASSERT_TRUE(run.line_seen(status_line(true, "reconnecting in 3s")));
        run.stop.set(true);
        ASSERT_TRUE(run.until([&] { return run.done(); }));
        EXPECT_EQ(run.sink->lines().back(), status_line(false, "stopped"));
        EXPECT_EQ(run.relay.upgrades().size(), 1u);
    }
    {
        RelayRun run(timings);
        run.stop.set(true);
        run.start();
        ASSERT_TRUE(run.until([&] { return run.done(); }));
        EXPECT_THAT(run.sink->lines(), ElementsAre(status_line(false, "stopped")));
    }
}

// A stop while serving ends the connection with success and the run without reconnecting.
TEST(RelaySession, StopWhileServing) {
    RelayRun run;
    run.start();
    ASSERT_TRUE(run.frames_at_least(1));
    run.stop.set(true);
    ASSERT_TRUE(run.until([&] { return run.done(); }));
    EXPECT_THAT(run.sink->lines(),
                ElementsAre(status_line(true, "connecting"), status_line(false, "stopped")));
    EXPECT_TRUE(run.until([&] { return !run.relay.connected(); }));
}

// A message task still running when the relay closes does not hold back the reconnect: the old
// queue is closed at once, and the task's late reply fails with "channel closed".
TEST(RelaySession, RunningMessageTaskDoesNotDelayTheReconnect) {
    rt::Timings timings = rt::Timings::shortened();
    timings.heartbeat_period = std::chrono::hours(1);
    RelayRun run(timings);
    int probes = 0;
    Latch release;
    run.app->probes.system_info = [&]() -> asio::awaitable<protocol::AgentSystemInfo> {
        // The second probe is the inventory request's: it hangs until the test lets it go.
        if (++probes == 2)
            co_await release.wait();
        co_return test_system_info();
    };
    run.relay.send_text(R"({"type":"inventory_request"})");
    run.start();
    ASSERT_TRUE(run.until([&] { return probes == 2; }));
    run.relay.close();
    ASSERT_TRUE(run.until([&] { return run.relay.connections() == 2; }));
    ASSERT_TRUE(run.until([&] { return run.texts_of(2).size() >= 1; }));
    release.open();
    ASSERT_TRUE(run.line_seen(R"(node:log {"level":"error","message":"channel closed"})"));
    for (const auto& text : run.relay.received())
        EXPECT_NE(type_of(text), "inventory_update");
}

// Which text frames the read loop keeps to itself.
TEST(LiveControl, RecognisedByTypeOnly) {
    struct Case {
        std::string frame;
        bool live;
    };
    for (const Case& c :
         {Case{R"({"type":"asr_stream_start"})", true},
          Case{R"({"type":"asr_stream_stop","x":1})", true},
          Case{R"({"session_id":"s","type":"asr_stream_cancel"})", true},
          Case{R"({"type":"asr_cancel"})", false}, Case{R"({"type":"ASR_STREAM_STOP"})", false},
          Case{R"({"type":1})", false}, Case{R"(["asr_stream_stop","s"])", false},
          Case{"asr_stream_stop", false}, Case{"", false},
          // Escaped letters spell the same word.
          Case{R"({"type":"asr\u005fstream_stop"})", true},
          Case{R"({"type":"\u0061sr_stream_start","x":"\n"})", true},
          Case{R"({"type":"asr\u005fcancel"})", false}}) {
        EXPECT_EQ(is_live_asr_control(c.frame), c.live) << c.frame;
    }
}

}  // namespace
}  // namespace node::agent
