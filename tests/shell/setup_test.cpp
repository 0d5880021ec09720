#include "shell/detail/setup.hpp"
#include "config/preferences.hpp"
#include "shell/shell_fixture.hpp"

#include <gtest/gtest.h>

namespace node::shell {
namespace {

using namespace std::chrono_literals;
using test::Event;
using test::ShellFixture;

// A failed ASSERT here returns from this helper only; the calling test carries on.
void save(ShellFixture& fx, bool launch_at_login, bool resume, std::string device_name) {
    config::NodePreferences prefs;
    prefs.launchAtLogin = launch_at_login;
    prefs.resumeVistrelProjects = resume;
    prefs.deviceName = std::move(device_name);
    prefs.models = {"m1"};
    ASSERT_TRUE(config::save_preferences(fx.shell->dirs, prefs).ok());
}

// The set-up hook at a launch: hidden with "--background", and the node started only when both
// switches are saved.
TEST(SetupHook, LaunchTable) {
    struct Case {
        const char* name;
        bool background;
        bool launch_at_login;
        bool resume;
        bool starts;
    };
    const Case cases[] = {
        {"plain launch, both set", false, true, true, false},
        {"background, both set", true, true, true, true},
        {"background, launch at login only", true, true, false, false},
        {"background, resume only", true, false, true, false},
    };
    // A new fixture for each row keeps start counts, window state and saved files from leaking
    // into the next.
    for (const Case& c : cases) {
        ShellFixture fx;
        fx.sign_in();
        save(fx, c.launch_at_login, c.resume, "box");
        fx.shell->arguments = {"quor.vane-node"};
        if (c.background)
            fx.shell->arguments.emplace_back("--background");
        setup_hook(fx.shell);
        EXPECT_EQ(fx.window.visible, !c.background) << c.name;
        if (c.starts) {
            ASSERT_TRUE(fx.relay->wait_started(1)) << c.name;
            std::lock_guard lock(fx.relay->mutex);
            EXPECT_EQ(fx.relay->configs.at(0).device_name, "box");
            EXPECT_EQ(fx.relay->configs.at(0).models, std::vector<std::string>{"m1"});
        } else {
            // A passing row waits out the whole limit, hence 100ms instead of the ten-second
            // default.
            EXPECT_FALSE(fx.relay->wait_started(1, 100ms)) << c.name;
        }
    }
}

TEST(SetupHook, BackgroundStartWithEmptyNameUsesTheDefault) {
    ShellFixture fx;
    fx.sign_in();
    save(fx, true, true, "");
    fx.shell->arguments = {"quor.vane-node", "--background"};
    setup_hook(fx.shell);
    ASSERT_TRUE(fx.relay->wait_started(1));
    std::lock_guard lock(fx.relay->mutex);
    EXPECT_EQ(fx.relay->configs.at(0).device_name, "quor.vane node");
}

TEST(SetupHook, BackgroundStartSignedOutLogsTheErrorAndStaysHidden) {
    ShellFixture fx;
    save(fx, true, true, "box");
    fx.shell->arguments = {"quor.vane-node", "--background"};
    setup_hook(fx.shell);
    ASSERT_TRUE(fx.sink->wait_for(
        {"node:log", R"({"level":"error","message":"sign in with Quorlande first"})"}));
    EXPECT_FALSE(fx.window.visible);
    // The wait above has already seen the error, so a count of one means nothing else was recorded
    // by now.
    EXPECT_EQ(fx.sink->events().size(), 1u);
}

TEST(WindowRules, CloseHidesOnlyWhileRunningAndSecondLaunchShows) {
    ShellFixture fx;
    EXPECT_TRUE(allow_close(*fx.shell));
    fx.shell->state->node.set_running(true);
    EXPECT_FALSE(allow_close(*fx.shell));
    // Hidden by hand, so that visible below can only come from the second launch.
    fx.window.visible = false;
    second_instance_handler(*fx.shell);
    EXPECT_TRUE(fx.window.visible);
    EXPECT_EQ(fx.window.focused, 1);
    fx.shell->window = nullptr;
    second_instance_handler(*fx.shell);  // no window: nothing happens
}

}  // namespace
}  // namespace node::shell
