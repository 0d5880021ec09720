#include "fakes/fake_relay.hpp"
#include "shell/detail/node_control.hpp"
#include "shell/shell_fixture.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <vector>

namespace node::shell {
namespace {

using namespace std::chrono_literals;
using test::Event;
using test::ShellFixture;

const Event run_end{"node:status", R"({"connected":false,"message":"stopped","running":false})"};

// Reads the fake relay's state on the runtime thread it runs on.
template <typename F>
auto on_runtime(ShellFixture& fx, F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(fx.runtime().context(), [&task] { task(); });
    return result.get();
}

// A node started from the console with its own services connects to the relay with the saved
// sign-in, says hello, and leaves at once on a stop; the run then ends with "stopped".
TEST(RelayRun, StartConnectsAndSaysHelloStopEndsTheRun) {
    ShellFixture fx;
    fx.sign_in();
    fx.shell->timings = rt::Timings::shortened();
    fx.shell->services = default_services(*fx.shell);
    fx.shell->services.run_supervisor = nullptr;
    auto relay = std::make_unique<fakes::FakeRelay>(fx.runtime().context());
    const std::string url = relay->url("/agent");

    ASSERT_EQ(fx.invoke("start_node",
                        R"({"deviceName":"bench box","models":[],"relayUrl":")" + url + R"("})"),
              std::make_pair(true, std::string("null")));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> frames;
    while (frames.empty() && std::chrono::steady_clock::now() < deadline) {
        frames = on_runtime(fx, [&] { return relay->received(); });
        if (frames.empty())
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(frames.empty()) << "no hello reached the relay";
    EXPECT_TRUE(frames[0].starts_with(R"({"type":"auth")")) << frames[0];
    EXPECT_NE(frames[0].find("bench box"), std::string::npos) << frames[0];
    const auto auth =
        on_runtime(fx, [&] { return relay->upgrades().at(0).header("Authorization"); });
    EXPECT_EQ(auth, std::optional<std::string>("Bearer access-token"));

    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    // The relay loop's own "stopped", then the run's.
    ASSERT_TRUE(fx.sink->wait_count(run_end, 2, 20s));
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("false")));
    on_runtime(fx, [&] {
        relay->stop();
        relay.reset();
        return 0;
    });
}

// The relay refuses the sign-in: the relay loop ends by itself and the saved sign-in is gone, but
// the run lasts until a stop, so a start is refused until then.
TEST(RelayRun, LostSignInKeepsTheRunUntilAStop) {
    ShellFixture fx;
    fx.sign_in();
    fx.shell->timings = rt::Timings::shortened();
    fx.shell->services = default_services(*fx.shell);
    fx.shell->services.run_supervisor = nullptr;
    auto relay = std::make_unique<fakes::FakeRelay>(fx.runtime().context());
    on_runtime(fx, [&] {
        relay->refuse_next(401);
        return 0;
    });
    const std::string start =
        R"({"deviceName":"box","models":[],"relayUrl":")" + relay->url("/agent") + R"("})";
    ASSERT_EQ(fx.invoke("start_node", start), std::make_pair(true, std::string("null")));

    const bool lost = fx.sink->wait_until(
        [](const std::vector<Event>& events) {
            return std::any_of(events.begin(), events.end(), [](const Event& e) {
                return e.name == "node:status" &&
                       e.payload.find(R"("authRequired":true)") != std::string::npos;
            });
        },
        20s);
    ASSERT_TRUE(lost) << "the loss of the sign-in was not reported";
    EXPECT_FALSE(fx.exists("auth.json"));
    EXPECT_EQ(fx.invoke("start_node", start),
              std::make_pair(false, std::string("sign in with Quorlande first")));
    fx.sign_in();
    EXPECT_EQ(fx.invoke("start_node", start),
              std::make_pair(false, std::string("node already running")));
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("true")));

    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    // The relay loop said "stopped" when it left; the run's own "stopped" follows once the
    // supervisor has ended too.
    ASSERT_TRUE(fx.sink->wait_count(run_end, 2, 20s));
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("false")));
    on_runtime(fx, [&] {
        relay->stop();
        relay.reset();
        return 0;
    });
}

}  // namespace
}  // namespace node::shell
