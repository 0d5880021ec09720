// The embedded console page in the real window (Xvfb, D-Bus session) under the scheme's content
// security policy, with a small scripted stand-in for the node's command layer: the page starts up
// through the bridge, autosaves what it loaded, shows a relay job pushed as an event, and sends a
// start with the default name. The time from the window being shown to the first painted console is
// printed as a figure, not checked.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "embedded/console_page.hpp"
#include "support/window_wait.hpp"
#include "ui/application.hpp"

namespace {

using namespace std::chrono_literals;
using node::testing::evaluate;
using node::testing::output_dir;
using node::testing::pump_until;
using node::ui::Application;
using node::ui::ApplicationOptions;
using node::ui::Reply;

// The commands the page sent, in order, with their argument text.
class Calls {
public:
    // Both members take the mutex, so a command recorded during a read never changes the list
    // under the loop in args_of.
    void add(std::string cmd, std::string args) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(std::move(cmd), std::move(args));
    }
    // Returns copies in order of arrival, so the result stays valid after the lock is released and
    // front() is the first call sent. An unknown command gives an empty list, which is what the
    // polls below wait to see filled.
    std::vector<std::string> args_of(const std::string& cmd) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [c, a] : calls_)
            if (c == cmd)
                out.push_back(a);
        return out;
    }

private:
    // Mutable so that the const args_of can lock it.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// The empty deviceName makes the page fall back to its default name at start, and choosing only m1
// of the two installed models shows that the start request carries the chosen list, not the
// installed one.
constexpr const char* stored_config =
    R"({"schema":"quor.vane.node.config.v1","relayUrl":"wss://relay.example.test/agent",)"
    R"("vistrelUrl":"https://vistrel.example.test","deviceName":"","models":["m1"],)"
    R"("installedModels":["m1","m2"],"launchAtLogin":false,"resumeVistrelProjects":false})";

// Replies of the stand-in command layer; commands not listed answer null.
const std::map<std::string, std::string>& replies() {
    // Values are JSON text, not C++ values: "false" reaches the page as a boolean.
    static const std::map<std::string, std::string> table = {
        {"load_node_config", stored_config},
        {"node_running", "false"},
        {"auth_status", R"({"signed_in":true})"},
        {"vistrel_projects", R"({"projects":[{"id":"p1","title":"Harbour film","role":"owner"}]})"},
        {"vistrel_pairings", R"({"local":[],"remote":{}})"},
        {"refresh_vistrel_activity", R"({"activities":[]})"},
        {"shell:autostart_is_enabled", "false"},
    };
    return table;
}

// Compares one pixel exactly, without tolerance, counting from the top left and ignoring an alpha
// channel. A point beyond the right or bottom edge counts as no match, so a window that is still
// too small is simply polled again. Coordinates must not be negative.
bool pixel_is(GdkPixbuf* shot, int x, int y, int r, int g, int b) {
    if (x >= gdk_pixbuf_get_width(shot) || y >= gdk_pixbuf_get_height(shot))
        return false;
    // Rows can be padded, so the row offset uses the rowstride and not width times channels. With
    // 3 channels, a width of 5 and a rowstride of 16, pixel (2, 1) starts at byte 16 + 6 = 22.
    const guchar* px = gdk_pixbuf_get_pixels(shot) + gdk_pixbuf_get_rowstride(shot) * y +
                       gdk_pixbuf_get_n_channels(shot) * x;
    return px[0] == r && px[1] == g && px[2] == b;
}

TEST(ConsoleWindow, StartsUpThroughTheBridgeAndShowsEvents) {
    gchar* config_dir = g_dir_make_tmp("console-test-config-XXXXXX", nullptr);
    // Set before the application exists, because GLib caches the user's configuration folder the
    // first time it is asked for.
    setenv("XDG_CONFIG_HOME", config_dir, 1);

    Calls calls;
    ApplicationOptions options;
    options.assets = &node::ui::embedded::console_page();
    // Holds calls by reference; calls is declared before app, so it outlives it.
    options.commands = [&calls](std::string cmd, std::string args, Reply reply) {
        calls.add(cmd, args);
        const auto it = replies().find(cmd);
        // A save is answered with the stored record whatever was sent, so the page's state stays
        // the one the later checks expect.
        if (cmd == "save_node_config")
            return reply.ok(stored_config);
        reply.ok(it != replies().end() ? it->second : "null");
    };
    std::unique_ptr<Application> app;
    // Captures app by reference while it is still empty; this works because the body first runs
    // after app has been assigned further down.
    std::function<void()> body = [&] {
        auto* window = GTK_WINDOW(app->native_window());
        auto* view = WEBKIT_WEB_VIEW(app->native_web_view());
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        const auto shown = std::chrono::steady_clock::now();

        // Painted: the page background at the bottom left and the primary "Start Node" button at
        // the top right, both in the console's own colours.
        GdkPixbuf* shot = nullptr;
        // Each attempt releases the previous picture and takes a new one, so after the loop shot
        // holds the last attempt, painted or not.
        const bool painted = pump_until([&] {
            if (shot != nullptr)
                g_object_unref(shot);
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                              gdk_window_get_height(gdk));
            // Both points must match in the same picture; they need a window more than 880 pixels
            // wide and 700 high.
            return shot != nullptr && pixel_is(shot, 10, 700, 0xf4, 0xf5, 0xf7) &&
                   pixel_is(shot, 880, 40, 0x25, 0x5f, 0xcb);
        });
        // The figure ends at the attempt that matched, so it includes the polling delay; if
        // nothing matched, it is the length of the whole wait.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - shown)
                            .count();
        EXPECT_TRUE(painted) << "the console never painted its header and background";
        std::cout << "window shown to first painted console: " << ms << " ms\n";
        // Saved on failure too, so the picture shows what was on screen instead.
        if (shot != nullptr) {
            gdk_pixbuf_save(shot, (output_dir() + "/console-window.png").c_str(), "png", nullptr,
                            nullptr);
            g_object_unref(shot);
        }

        EXPECT_EQ(calls.args_of("load_node_config").size(), 1u);
        // Nothing has been clicked or typed yet, so this save comes from loading alone.
        EXPECT_TRUE(pump_until([&] { return !calls.args_of("save_node_config").empty(); }, 5s))
            << "the loaded preferences were not saved back";
        EXPECT_TRUE(pump_until([&] { return !calls.args_of("vistrel_projects").empty(); }, 5s));
        // The address is the vistrelUrl of stored_config, passed on under another key.
        EXPECT_EQ(calls.args_of("vistrel_projects").front(),
                  R"({"baseUrl":"https://vistrel.example.test"})");

        // The card is looked up by "relay:" plus the job_id, and its title is the job's prompt.
        app->emit("node:job", R"({"client_id":"c","job_id":"j1","kind":"image",)"
                              R"("model":"flux","prompt":"a lighthouse","state":"started"})");
        EXPECT_TRUE(pump_until(
            [&] {
                // Until the card exists the expression gives an empty string instead of throwing,
                // so polling can go on.
                return evaluate(view,
                                "document.querySelector('[data-id=\"relay:j1\"] "
                                ".card-title')?.textContent ?? ''") == "a lighthouse";
            },
            5s));

        // click() returns undefined, so the closing 'ok' gives the script a value to check.
        EXPECT_TRUE(evaluate(view, "document.querySelector('button.primary').click(); 'ok'"));
        EXPECT_TRUE(pump_until([&] { return !calls.args_of("start_node").empty(); }, 5s));
        // Compared as whole text, so key order matters and an additional key would fail.
        EXPECT_EQ(calls.args_of("start_node").front(),
                  R"({"deviceName":"quor.vane node","models":["m1"],)"
                  R"("relayUrl":"wss://relay.example.test/agent"})");
        app->quit();
    };
    // run() keeps this thread until quit(), so the body has to be started from the main loop.
    // g_idle_add takes a plain function, hence a lambda without captures that gets the body
    // through the data pointer; G_SOURCE_REMOVE makes it run once.
    options.setup = [&] {
        g_idle_add(
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &body);
    };
    // Built only after commands and setup are filled in, since the options are handed over here.
    app = std::make_unique<Application>(options);
    char name[] = "console_window_test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    // The application goes first, so it is no longer using the configuration folder when that is
    // deleted.
    app.reset();

    // The argument list borrows config_dir, which may therefore be freed only after the
    // synchronous spawn has returned.
    gchar* rm[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), config_dir, nullptr};
    g_spawn_sync(nullptr, rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
    g_free(config_dir);
}

}  // namespace
