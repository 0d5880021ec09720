// The real node executable on a virtual display (Xvfb) in a D-Bus session of its own, as an
// unprivileged user: launch hidden at login, a second launch, and the close rule. The test watches
// and drives the window from outside, through X11, as a desktop would; every wait has a deadline.

// GoogleTest before Xlib, whose macros (None, Bool, Status) would clash with its templates.
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// One launch of the executable with its own configuration folder.
class Launch {
public:
    Launch(const fs::path& config_home, std::vector<std::string> args) {
        const char* exe = std::getenv("UI_TEST_APP");
        if (exe == nullptr || exe[0] == '\0') {
            ADD_FAILURE() << "UI_TEST_APP names the node executable";
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).starts_with("XDG_CONFIG_HOME="))
                continue;
            env.emplace_back(*e);
        }
        env.push_back("XDG_CONFIG_HOME=" + config_home.string());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe, nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~Launch() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    bool started() const { return pid_ > 0; }
    // The wait status once the process has ended.
    std::optional<int> status() {
        if (!status_ && pid_ > 0) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_)
                status_ = raw;
        }
        return status_;
    }
    bool wait_exit(std::chrono::milliseconds limit = 20s) {
        return wait_until([&] { return status().has_value(); }, limit);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class XSession {
public:
    XSession() : display_(XOpenDisplay(nullptr)) {}
    ~XSession() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // The node's top-level window, by its title, among the root's children.
    std::optional<Window> node_window() const {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XSync(display_, False);
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                        &count))
            return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name != nullptr) {
                if (std::string(name) == "quor.vane node")
                    found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    bool viewable() const {
        const auto w = node_window();
        if (!w)
            return false;
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, *w, &attributes) &&
               attributes.map_state == IsViewable;
    }

    // What a desktop does when the user closes the window: WM_DELETE_WINDOW to the client.
    bool request_close() const {
        const auto w = node_window();
        if (!w)
            return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *w;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, *w, False, NoEventMask, &event);
        XFlush(display_);
        return true;
    }

private:
    ::Display* display_;
};

// True once a running instance owns the application's name on the session bus, so that a second
// launch hands over to it.
bool instance_registered() {
    FILE* out = ::popen(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
        "string:com.quor.vane.node 2>/dev/null",
        "r");
    if (out == nullptr)
        return false;
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr)
        text += buffer;
    ::pclose(out);
    return text.find("boolean true") != std::string::npos;
}

class NodeWindowTest : public ::testing::Test {
protected:
    NodeWindowTest() { fs::create_directories(config()); }
    fs::path config_home() const { return root_ / "config"; }
    fs::path config() const { return config_home() / "com.quor.vane.node"; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(config() / name) << text;
    }
    // A saved sign-in whose token never goes stale, and preferences that start the node at login.
    // The relay and the companion service are addresses on loopback where nothing answers, so a
    // run never leaves the machine.
    void prepare_login_start(bool resume) const {
        write(
            "auth.json",
            R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":null,"obtained_at_epoch_seconds":null})");
        write(
            "node-config.json",
            std::string(
                R"({"schema":"quor.vane.node.config.v1","relayUrl":"ws://127.0.0.1:9/agent","vistrelUrl":"http://127.0.0.1:9","launchAtLogin":true,"resumeVistrelProjects":)") +
                (resume ? "true" : "false") + "}");
    }
    bool node_started() const { return fs::exists(config() / "device-id"); }

    node::testing::TempFolder folder_{"node-window-"};
    fs::path root_ = folder_.path();
    XSession display_;
};

// "--background" with both switches saved: the window stays hidden, the node starts, a second
// launch brings the window back and exits, and a close while the node runs only hides it.
TEST_F(NodeWindowTest, BackgroundLaunchStartsHiddenAndCloseWhileRunningHides) {
    ASSERT_TRUE(display_.open());
    prepare_login_start(true);
    Launch first(config_home(), {"--background"});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] { return node_started(); })) << "the node did not start";
    ASSERT_TRUE(wait_until(instance_registered));
    EXPECT_FALSE(display_.viewable());

    Launch second(config_home(), {});
    ASSERT_TRUE(second.wait_exit()) << "the second launch did not hand over";
    EXPECT_TRUE(WIFEXITED(*second.status()) && WEXITSTATUS(*second.status()) == 0);
    ASSERT_TRUE(wait_until([&] { return display_.viewable(); })) << "the window did not come back";

    ASSERT_TRUE(display_.request_close());
    ASSERT_TRUE(wait_until([&] { return !display_.viewable(); }));
    EXPECT_FALSE(first.wait_exit(500ms)) << "the process ended although the node runs";
}

// "--background" with only launch at login saved: hidden, the node does not start, and only a
// second launch shows the window.
TEST_F(NodeWindowTest, BackgroundLaunchWithoutResumeStartsNothing) {
    ASSERT_TRUE(display_.open());
    prepare_login_start(false);
    Launch first(config_home(), {"--background"});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until(instance_registered));
    EXPECT_FALSE(display_.viewable());

    Launch second(config_home(), {});
    ASSERT_TRUE(second.wait_exit()) << "the second launch did not hand over";
    ASSERT_TRUE(wait_until([&] { return display_.viewable(); })) << "the window did not come back";
    EXPECT_FALSE(node_started());
    EXPECT_FALSE(first.status().has_value());
}

// A close while no node runs ends the application.
TEST_F(NodeWindowTest, CloseWhileStoppedQuits) {
    ASSERT_TRUE(display_.open());
    Launch first(config_home(), {});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] { return display_.viewable(); }));
    ASSERT_TRUE(display_.request_close());
    ASSERT_TRUE(first.wait_exit()) << "the application did not end";
    EXPECT_TRUE(WIFEXITED(*first.status()) && WEXITSTATUS(*first.status()) == 0);
}

}  // namespace
