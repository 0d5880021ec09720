// The relay driver program against the fake relay: it connects with the saved sign-in, prints the
// console events one per line, and stops on SIGTERM with the final "stopped" line.

#include "agent/agent_fixture.hpp"
#include "fakes/fake_relay.hpp"
#include "proc/child.hpp"
#include "support/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <csignal>

namespace node::agent {
namespace {

namespace asio = boost::asio;
using namespace testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The fake relay, the reader of the child's output and the wait for its exit share one io_context,
// which advances only inside run_until and run_task. Each step therefore waits on a visible
// condition before the next begins.
TEST(RelayDriver, RunsAgainstTheRelayAndStopsOnSignal) {
    asio::io_context ioc;
    fakes::FakeRelay relay(ioc);
    TempFolder tmp;
    signed_in(tmp.path(), "driver-token");

    // A heartbeat of 3600000 ms is one hour, so periodic pings stay out of the test and the ping
    // examined below is the early one.
    proc::Command command(
        NODE_RELAY_DRIVER_PATH,
        {"--relay-url", relay.url("/agent"), "--config-dir", (tmp.path() / "config").string(),
         "--device-id", "driver-node", "--heartbeat-ms", "3600000"});
    // No engine and no plug-ins: the inventory comes back at once.
    command.env = {{"QUORVANE_BIN", (tmp.path() / "none" / "quor.vane").string()},
                   {"PATH", (tmp.path() / "none").string()}};
    command.stderr_mode = proc::Stdio::inherit;
    auto child = proc::Child::spawn(ioc.get_executor(), command);
    ASSERT_TRUE(child.ok()) << child.error().message();
    auto out = child->take_stdout();
    ASSERT_TRUE(out.has_value());

    std::vector<std::string> lines;
    bool ended = false;
    // Collects lines while the test waits on other conditions. The coroutine refers to out, lines
    // and ended by reference, so they must stay in place while it runs.
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                auto line = co_await out->read_line();
                // A read error and an empty value, meaning the end of the output, both finish the
                // loop and set ended.
                if (!line.ok() || !line->has_value())
                    break;
                lines.push_back(**line);
            }
            ended = true;
        },
        asio::detached);

    // Two frames are needed, the hello at index 0 and the ping at index 1, before either is
    // indexed.
    ASSERT_TRUE(node::testing::run_until(ioc, [&] { return relay.received().size() >= 2; }));
    EXPECT_EQ(relay.upgrades().at(0).header("Authorization").value_or(""), "Bearer driver-token");
    EXPECT_THAT(relay.received()[0], StartsWith(R"({"type":"auth","device_id":"driver-node",)"));
    // The machine's own probes: a system record in the hello, a telemetry sample in the ping.
    auto hello = core::json::parse_value(relay.received()[0]);
    ASSERT_TRUE(hello.ok());
    EXPECT_EQ(hello->object().at("system").object().at("platform").as_string(), "linux");
    auto ping = core::json::parse_value(relay.received()[1]);
    ASSERT_TRUE(ping.ok());
    const auto& telemetry = ping->object().at("telemetry").object();
    EXPECT_TRUE(telemetry.at("sampled_at").as_string().ends_with("+00:00"));
    EXPECT_TRUE(telemetry.count("power_source"));
    relay.send_text(R"({"type":"cancel","job_id":"j-1"})");
    // Waiting for the cancel's log line before signalling keeps the stop from overtaking the
    // frame.
    ASSERT_TRUE(node::testing::run_until(ioc, [&] { return lines.size() >= 2; }));

    ::kill(child->pid(), SIGTERM);
    // The output is read to its end first, so the final status line is collected before the list
    // is compared.
    ASSERT_TRUE(node::testing::run_until(ioc, [&] { return ended; }));
    auto status = node::testing::run_task(ioc, child->wait());
    ASSERT_TRUE(status.ok());
    // The driver exits with 0 only when a signal stopped it; a run that ended by itself gives 3.
    EXPECT_TRUE(status->success()) << status->text();
    // The test sends no auth_result, the frame that brings an "online" status, so exactly these
    // three lines are expected.
    EXPECT_THAT(
        lines,
        ElementsAre(R"(node:status {"connected":false,"message":"connecting","running":true})",
                    R"(node:log {"level":"info","message":"cancel requested for j-1"})",
                    R"(node:status {"connected":false,"message":"stopped","running":false})"));
}

}  // namespace
}  // namespace node::agent
