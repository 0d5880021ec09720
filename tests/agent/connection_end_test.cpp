#include "agent/relay_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace node::agent {
namespace {

namespace asio = boost::asio;
using namespace testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every bound on the connection's end is short here, so that a road that reaches its end only
// through one of them ends well within the tests' deadlines, and one that never ends fails them.
rt::Timings short_ends() {
    rt::Timings t = rt::Timings::shortened();
    t.relay_close_limit = std::chrono::milliseconds(100);
    t.relay_stop_grace = std::chrono::milliseconds(100);
    return t;
}

// How long a road may take from its event to the console's line: far below every production
// bound, far above the shortened ones.
constexpr auto kEnds = std::chrono::seconds(3);

// The "connection ended: " line of the run, if any.
std::optional<std::string> ended_line(const RelayRun& run) {
    for (const Event& e : run.sink->events()) {
        if (e.name != "node:log")
            continue;
        std::string message = e.value().object().at("message").as_string();
        if (message.starts_with("connection ended: "))
            return message;
    }
    return std::nullopt;
}

// A relay that keeps its TCP connection open after a close does not hold the node: its own close
// ends the connection as soon as it is read, a close the node sends after refusing a frame ends
// within the close limit; then the wait and a new connection follow.
TEST(ConnectionEnd, CloseWithTcpKeptOpenReconnects) {
    struct Case {
        const char* name;
        std::string raw;  // sent before the relay holds the connection open, reading
        bool logged;      // ends with a "connection ended: " line (else it is a clean close)
    };
    for (const Case& c : {Case{"relay's close", std::string("\x88\x02\x03\xe8", 4), false},
                          Case{"bad UTF-8", std::string("\x81\x02\xc3\x28", 4), true},
                          Case{"unknown opcode", std::string("\x83\x00", 2), true}}) {
        RelayRun run(short_ends());
        run.start();
        ASSERT_TRUE(run.frames_at_least(2)) << c.name;
        run.relay.send_raw(c.raw);
        run.relay.hold(true);
        ASSERT_TRUE(
            run.until([&] { return run.has_line(status_line(true, "reconnecting in 3s")); }, kEnds))
            << c.name;
        EXPECT_EQ(ended_line(run).has_value(), c.logged) << c.name;
        EXPECT_TRUE(run.until([&] { return run.relay.connections() == 2; }, kEnds)) << c.name;
    }
}

// A stop ends the connection within the grace period although what is queued cannot go out: the
// relay reads nothing while large pings pile up, with its last frame whole or cut short.
TEST(ConnectionEnd, StopEndsWhileTheRelayReadsNothing) {
    struct Case {
        const char* name;
        std::string raw;  // sent before the relay stops reading
    };
    for (const Case& c : {Case{"relay silent", ""},
                          Case{"frame cut short", std::string("\x81\x7e\x01\x00partial", 11)}}) {
        rt::Timings timings = short_ends();
        timings.heartbeat_period = std::chrono::milliseconds(5);
        RelayRun run(timings);
        int samples = 0;
        run.app->probes.telemetry = [&samples]() -> asio::awaitable<protocol::AgentTelemetry> {
            ++samples;
            protocol::AgentTelemetry t;
            t.sampled_at = std::string(1 << 20, 's');
            co_return t;
        };
        run.start();
        ASSERT_TRUE(run.frames_at_least(1)) << c.name;
        if (!c.raw.empty())
            run.relay.send_raw(c.raw);
        run.relay.hold(false);
        // Far more than the socket buffers on both ends hold: the writer is parked in a write.
        ASSERT_TRUE(run.until([&] { return samples >= 64; })) << c.name;
        run.stop.set(true);
        ASSERT_TRUE(run.until([&] { return run.done(); }, kEnds)) << c.name;
        EXPECT_EQ(run.sink->lines().back(), status_line(false, "stopped")) << c.name;
    }
}

// A relay host that vanished (every packet to it lost) is noticed once what was sent stays
// unacknowledged for the TCP user timeout: the connection ends with a read error, then the wait
// and a new connection follow.
TEST(ConnectionEnd, VanishedRelayIsNoticed) {
    rt::Timings timings = short_ends();
    timings.relay_tcp_user_timeout = std::chrono::milliseconds(300);
    RelayRun run(timings);
    run.start();
    ASSERT_TRUE(run.frames_at_least(2));
    ASSERT_TRUE(run.relay.drop_incoming_packets());
    ASSERT_TRUE(run.until([&] { return run.has_line(status_line(true, "reconnecting in 3s")); },
                          std::chrono::seconds(10)));
    auto line = ended_line(run);
    ASSERT_TRUE(line.has_value());
    EXPECT_THAT(*line, HasSubstr("timed out"));
    EXPECT_TRUE(run.until([&] { return run.relay.connections() == 2; }, kEnds));
}

// An access token too long for a header is a connection error like any other: logged, then the
// wait and a new attempt; the longest that fits is sent.
TEST(ConnectionEnd, TokenTooLongForAHeader) {
    struct Case {
        std::size_t length;
        bool sent;
    };
    for (const Case& c : {Case{65527, false}, Case{200000, false}, Case{65526, true}}) {
        RelayRun run(short_ends());
        run.config.token_path = signed_in(run.tmp.path(), std::string(c.length, 't'));
        run.start();
        if (c.sent) {
            EXPECT_TRUE(run.frames_at_least(1)) << c.length;
            continue;
        }
        ASSERT_TRUE(run.line_seen(status_line(true, "reconnecting in 3s"))) << c.length;
        auto line = ended_line(run);
        ASSERT_TRUE(line.has_value()) << c.length;
        EXPECT_THAT(*line,
                    StartsWith("connection ended: value for HTTP header Authorization too long ("));
        EXPECT_THAT(*line, Not(HasSubstr("ttttt")));
        EXPECT_TRUE(run.relay.upgrades().empty());
        EXPECT_FALSE(run.done());
    }
}

}  // namespace
}  // namespace node::agent
