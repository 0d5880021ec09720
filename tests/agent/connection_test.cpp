#include "agent/relay_run.hpp"
#include "core/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace node::agent {
namespace {

namespace asio = boost::asio;
using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Top-level member names of a frame, in the order the text writes them, read without the node's
// writer: the generic document keeps members in written order.
std::vector<std::string> member_order(const std::string& frame) {
    std::vector<std::string> names;
    auto doc = core::json::parse(frame);
    if (!doc || doc->kind() != core::json::Kind::Object)
        return names;
    for (const auto& member : doc->members())
        names.push_back(std::string(member.key));
    return names;
}

// The upgrade carries exactly one bearer header and nothing the node would add of its own; the
// hello goes first with its members in order and the inventory, and with an idle gate the first
// ping follows it directly.
TEST(RelayConnection, UpgradeAndHello) {
    RelayRun run;
    run.start();
    ASSERT_TRUE(run.frames_at_least(2));
    ASSERT_EQ(run.relay.upgrades().size(), 1u);
    const fakes::FakeRequest& upgrade = run.relay.upgrades()[0];
    EXPECT_EQ(upgrade.target, "/agent?v=1");
    int authorizations = 0;
    for (const auto& [name, value] : upgrade.headers) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "authorization")
            ++authorizations;
    }
    EXPECT_EQ(authorizations, 1);
    EXPECT_EQ(upgrade.header("Authorization").value_or(""), "Bearer test-token");
    EXPECT_FALSE(upgrade.header("Origin").has_value());
    EXPECT_FALSE(upgrade.header("Sec-WebSocket-Protocol").has_value());

    auto texts = run.texts_of(1);
    const std::string& hello = texts[0];
    EXPECT_THAT(
        hello,
        StartsWith(R"({"type":"auth","device_id":"dev-1","device_name":"bench node","version":")" +
                   std::string(core::product_version) + R"(",)"));
    EXPECT_THAT(member_order(hello),
                ElementsAre("type", "device_id", "device_name", "version", "capabilities", "system",
                            "runtime", "capacity", "availability"));
    auto value = core::json::parse_value(hello);
    ASSERT_TRUE(value.ok());
    const auto& m = value->object();
    EXPECT_EQ(core::json::to_text(m.at("availability")), R"({"source":"node","status":"online"})");
    EXPECT_EQ(m.at("system").object().at("hostname").as_string(), "test-host");
    const auto& caps = m.at("capabilities").object();
    EXPECT_EQ(caps.at("max_resolution").as_u64(), 2048u);
    EXPECT_FALSE(caps.at("controlnet").as_bool());
    EXPECT_FALSE(caps.at("lora").as_bool());
    EXPECT_TRUE(caps.at("img2img").as_bool());
    EXPECT_EQ(caps.count("plugins"), 0u) << "an empty plug-in list is left out";
    EXPECT_EQ(caps.count("graph_worker"), 0u);
    EXPECT_EQ(caps.count("asr_streaming"), 0u);
    EXPECT_EQ(core::json::to_text(m.at("capacity")),
              R"({"lease_protocol":true,"max_concurrent_jobs":1})");
    EXPECT_EQ(m.at("runtime").object().at("inventory_status").as_string(), "unavailable");

    EXPECT_EQ(type_of(texts[1]), "ping");
    EXPECT_THAT(texts[1], StartsWith(R"({"type":"ping","timestamp_ms":)"));
    EXPECT_THAT(texts[1],
                HasSubstr(R"("telemetry":{"sampled_at":"2026-01-02T03:04:05.678+00:00")"));
    EXPECT_EQ(run.sink->lines().front(), status_line(true, "connecting"));
}

// With the gate held at connect time the hello says busy with the holder, and an update with the
// same values follows it before the first ping.
TEST(RelayConnection, BusyGateAtConnect) {
    RelayRun run;
    std::optional<work_gate::WorkPermit> permit =
        run.gate.try_acquire("vistrel", "vistrel-cycle-4");
    ASSERT_TRUE(permit.has_value());
    run.start();
    ASSERT_TRUE(run.frames_at_least(3));
    auto texts = run.texts_of(1);
    auto hello = core::json::parse_value(texts[0]);
    ASSERT_TRUE(hello.ok());
    EXPECT_EQ(
        core::json::to_text(hello->object().at("availability")),
        R"({"current_job_id":"local:vistrel:vistrel-cycle-4","source":"vistrel","status":"busy"})");
    EXPECT_EQ(
        texts[1],
        R"({"type":"availability_update","status":"busy","current_job_id":"local:vistrel:vistrel-cycle-4","source":"vistrel"})");
    EXPECT_EQ(type_of(texts[2]), "ping");
}

// Every change of the gate while connected becomes an update; a released relay request is
// reported "online" with the request's id.
TEST(RelayConnection, AvailabilityFollowsTheGate) {
    rt::Timings timings = rt::Timings::shortened();
    timings.heartbeat_period = std::chrono::hours(1);
    RelayRun run(timings);
    run.start();
    ASSERT_TRUE(run.frames_at_least(2));  // hello, ping
    std::optional<work_gate::WorkPermit> permit = run.gate.try_acquire("relay", "req-1");
    ASSERT_TRUE(permit.has_value());
    ASSERT_TRUE(run.frames_at_least(3));
    permit.reset();
    ASSERT_TRUE(run.frames_at_least(4));
    auto texts = run.texts_of(1);
    EXPECT_EQ(
        texts[2],
        R"({"type":"availability_update","status":"busy","current_job_id":"req-1","source":"relay"})");
    EXPECT_EQ(
        texts[3],
        R"({"type":"availability_update","status":"online","current_job_id":"req-1","source":"relay"})");
}

// Pings go out at the heartbeat period; when a sample takes longer than several periods, the
// missed ticks are sent back to back, then the schedule goes on from the start.
TEST(RelayConnection, HeartbeatCatchesUpMissedTicks) {
    using Clock = std::chrono::steady_clock;
    rt::Timings timings = rt::Timings::shortened();
    timings.heartbeat_period = std::chrono::milliseconds(200);
    RelayRun run(timings);
    std::vector<Clock::time_point> calls;
    run.app->probes.telemetry = [&calls]() -> asio::awaitable<protocol::AgentTelemetry> {
        calls.push_back(Clock::now());
        if (calls.size() == 1)
            co_await rt::sleep(std::chrono::milliseconds(700));
        protocol::AgentTelemetry t;
        t.sampled_at = "2026-01-02T03:04:05+00:00";
        co_return t;
    };
    run.start();
    ASSERT_TRUE(run.until([&] { return calls.size() >= 6; }));
    // Ticks 1 to 3 were missed while the first sample ran: they follow it at once.
    for (std::size_t i = 2; i <= 3; ++i) {
        EXPECT_LT(calls[i] - calls[i - 1], std::chrono::milliseconds(100)) << "tick " << i;
    }
    // Tick 4 is due 800 ms after the start, not 200 ms after the burst.
    EXPECT_GE(calls[4] - calls[0], std::chrono::milliseconds(790));
    EXPECT_GE(calls[5] - calls[4], std::chrono::milliseconds(150));
}

// Live control frames and binary frames are handled in the read loop, in their order of arrival;
// the registry is told to cancel everything when the connection ends. A ping from the relay is
// answered by the client.
TEST(RelayConnection, LiveFramesKeepTheirOrder) {
    RelayRun run;
    auto registry = std::make_shared<RecordingRegistry>();
    run.app->live_sessions = [registry](const work_gate::DeviceWorkGate&,
                                        run_context::OutgoingSender) {
        return std::static_pointer_cast<run_context::LiveSessionRegistry>(registry);
    };
    const std::string id = "0123abcd-0000-4000-8000-00000000abcd";
    run.relay.send_ping("hi");
    run.start();
    ASSERT_TRUE(run.until([&] { return run.relay.pongs() == 1; }));
    run.relay.send_text(R"({"type":"asr_stream_start","session_id":")" + id +
                        R"(","protocol":1,"sample_rate":16000,"input_format":"pcm-s16le"})");
    run.relay.send_binary(std::string(46, 'a'));
    run.relay.send_binary(std::string(48, 'b'));
    run.relay.send_text(R"({"type":"asr_stream_stop","session_id":")" + id + R"("})");
    run.relay.close();
    ASSERT_TRUE(run.until([&] { return registry->calls.size() >= 5; }));
    EXPECT_THAT(registry->calls,
                ElementsAre("start " + id, "binary 46", "binary 48", "stop " + id, "cancel_all"));
}

// A text frame that is not JSON goes to a message task, whose failure is one error line; the
// connection goes on.
TEST(RelayConnection, UnreadableFrameIsLogged) {
    rt::Timings timings = rt::Timings::shortened();
    timings.heartbeat_period = std::chrono::hours(1);
    RelayRun run(timings);
    run.relay.send_text("this is not json");
    run.relay.send_text(R"({"type":"inventory_request"})");
    run.start();
    ASSERT_TRUE(run.frames_at_least(3));  // hello, ping, inventory_update
    EXPECT_EQ(type_of(run.texts_of(1)[2]), "inventory_update");
    int errors = 0;
    for (const Event& e : run.sink->events()) {
        if (e.name == "node:log") {
            ++errors;
            EXPECT_EQ(e.value().object().at("level").as_string(), "error");
        }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(run.relay.connected());
}

// wss works with the test CA handed to the node.
TEST(RelayConnection, SecureRelay) {
    auto ca = fakes::TestCa::make();
    RelayRun run(rt::Timings::shortened(), ca.issue({"127.0.0.1"}));
    run.config.relay_url = run.relay.url("/agent");
    run.app->extra_ca_pem = ca.cert_pem();
    run.start();
    ASSERT_TRUE(run.frames_at_least(1));
    EXPECT_EQ(type_of(run.relay.received()[0]), "auth");
}

}  // namespace
}  // namespace node::agent

namespace node::agent {
namespace {

// Each connection probes the machine afresh for its hello and starts its availability memory
// empty: an idle update on the second connection names no job, although the first one reported
// a finished relay request.
TEST(RelayConnection, EachConnectionStartsAfresh) {
    rt::Timings timings = rt::Timings::shortened();
    timings.heartbeat_period = std::chrono::hours(1);
    RelayRun run(timings);
    int probes = 0;
    run.app->probes.system_info = [&probes]() -> boost::asio::awaitable<protocol::AgentSystemInfo> {
        ++probes;
        co_return test_system_info();
    };
    run.start();
    ASSERT_TRUE(run.frames_at_least(2));
    {
        auto permit = run.gate.try_acquire("relay", "r1");
        ASSERT_TRUE(permit.has_value());
        ASSERT_TRUE(run.frames_at_least(3));
    }
    ASSERT_TRUE(run.frames_at_least(4));
    EXPECT_EQ(
        run.texts_of(1)[3],
        R"({"type":"availability_update","status":"online","current_job_id":"r1","source":"relay"})");
    run.relay.close();
    ASSERT_TRUE(run.until([&] { return run.texts_of(2).size() >= 2; }));
    run.gate.resume();
    ASSERT_TRUE(run.until([&] { return run.texts_of(2).size() >= 3; }));
    EXPECT_EQ(run.texts_of(2)[2],
              R"({"type":"availability_update","status":"online","source":""})");
    EXPECT_EQ(probes, 2);
}

}  // namespace
}  // namespace node::agent
