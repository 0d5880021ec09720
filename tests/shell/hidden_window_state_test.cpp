// The console page behind a hidden window (Xvfb, D-Bus session), wired as the executable wires it:
// what the node tells the page meanwhile (statuses again and again, the executor's runtime, a
// relay job, a lost sign-in) reaches it only when the window is back, and the page then shows
// what a page that was visible all along would show, relay jobs dated as they ran.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "console_window.hpp"
#include "shell/detail/shell.hpp"
#include "support/files.hpp"
#include "support/window_wait.hpp"
#include "ui/application.hpp"

namespace {

namespace fs = std::filesystem;
using node::testing::evaluate_settled;
using node::testing::pump_until;

using Events = std::vector<std::pair<std::string, std::string>>;

// The console page in its window, wired as the executable wires it, signed in and settled, with
// the ways to read it, to hide and show its window and to emit as the node's runtime does.
class HiddenConsoleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* root_c = g_dir_make_tmp("node-hidden-window-XXXXXX", nullptr);
        ASSERT_NE(root_c, nullptr);
        root_ = root_c;
        g_free(root_c);
        config_ = root_ / "config" / "com.quor.vane.node";
        fs::create_directories(config_);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // Signed in; the companion service sits on a loopback port where nothing answers.
        std::ofstream(config_ / "auth.json")
            << R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":null,"obtained_at_epoch_seconds":null})";
        std::ofstream(config_ / "node-config.json")
            << R"({"schema":"quor.vane.node.config.v1","relayUrl":"ws://127.0.0.1:9/agent","vistrelUrl":"http://127.0.0.1:9"})";
        shell_ = std::make_shared<node::shell::Shell>();
        shell_->dirs = node::config::AppDirs::from_process();
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Runs `steps` inside the window's loop once the page has settled; the application ends after
    // them, also after a failed one. `event_clock`, when given, dates the node's events.
    void run(const std::function<void()>& steps, std::function<std::int64_t()> event_clock = {}) {
        const auto body = [&](node::ui::Application& app) {
            app_ = &app;
            view_ = WEBKIT_WEB_VIEW(app.native_web_view());
            // The page has done its start-up: signed in, and the loaded preferences saved back
            // (the last thing it does by itself), so it stays quiet from here on.
            const bool started = pump_until([&] {
                const std::string saved = node::testing::read_file(config_ / "node-config.json");
                return saved.find("installedModels") != std::string::npos &&
                       text_of("status-line") == "stopped" && text_of("sign-in").empty();
            });
            ASSERT_TRUE(started) << "the page did not settle: " << page("document.body.innerText");
            steps();
        };
        EXPECT_EQ(node::shell::testing::run_console_window(shell_, body, std::move(event_clock)),
                  0);
    }

    // Reads the page once every event posted so far has gone through the window layer; the
    // script runs after the deliveries sent before it.
    std::string page(const std::string& expression) const {
        return evaluate_settled(view_, "(() => { try { return String((" + expression +
                                           ") ?? ''); } catch (e) { return ''; } })()")
            .value_or("");
    }
    std::string text_of(const std::string& testid) const {
        return page("document.querySelector('[data-testid=\"" + testid + "\"]')?.textContent");
    }
    // From another thread, the way the node's runtime emits.
    void emit_all(const Events& events) const {
        std::thread([&] {
            for (const auto& [name, json] : events)
                shell_->events->emit(name, json);
        }).join();
    }
    bool hide() const {
        app_->hide();
        return pump_until([&] { return !app_->is_visible(); });
    }
    bool show() const {
        app_->show();
        return pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(app_->native_window())); });
    }

    fs::path root_;
    fs::path config_;
    std::shared_ptr<node::shell::Shell> shell_;
    node::ui::Application* app_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

TEST_F(HiddenConsoleWindow, ShowsWhatTheNodeToldItWhileHidden) {
    run([&] {
        ASSERT_TRUE(hide());
        const std::string idle =
            R"({"running":true,"phase":"idle","message":"Waiting for enabled projects","pairedProjects":1})";
        emit_all({
            {"node:status", R"({"connected":false,"message":"connecting","running":true})"},
            {"node:vistrel-status",
             R"({"running":true,"phase":"runtime-check","message":"Checking the executor","pairedProjects":1})"},
            {"node:vistrel-runtime",
             R"({"version":"1.4.0","updateWarning":"Executor 1.5.0 is available"})"},
            {"node:job",
             R"({"client_id":"c1","job_id":"j1","kind":"image","model":null,"prompt":"a lighthouse","state":"started"})"},
            {"node:status",
             R"({"agent_id":"a1","connected":true,"message":"online","running":true,"user_id":"u1"})"},
            {"node:vistrel-status", idle},
            {"node:vistrel-status", idle},
            {"node:job", R"({"job_id":"j1","kind":"image","state":"done"})"},
            {"node:vistrel-status", idle},
        });
        EXPECT_EQ(text_of("status-line"), "stopped") << "the hidden page was told at once";

        ASSERT_TRUE(show());
        EXPECT_TRUE(pump_until([&] { return text_of("status-line") == "online"; }))
            << page("document.body.innerText");
        EXPECT_EQ(page("document.querySelector('[data-testid=\"activity-tab\"] .muted')"
                       "?.textContent"),
                  "Waiting for enabled projects");
        EXPECT_EQ(text_of("update-warning"), "Executor 1.5.0 is available");
        const std::string card = "document.querySelector('[data-id=\"relay:j1\"]')";
        EXPECT_EQ(page(card + "?.querySelector('.card-title')?.textContent"), "a lighthouse");
        EXPECT_EQ(page(card + "?.querySelector('[data-testid=\"status-pill\"]')?.textContent"),
                  "done");

        // A lost sign-in while hidden is followed by the final "stopped"; the page still signs
        // out with the relay's message, as a visible page would.
        ASSERT_TRUE(hide());
        emit_all({
            {"node:status",
             R"({"authRequired":true,"connected":false,"message":"Your session has ended","running":false})"},
            {"node:log", R"({"level":"error","message":"Your session has ended"})"},
            {"node:status", R"({"connected":false,"message":"stopped","running":false})"},
        });
        EXPECT_TRUE(text_of("sign-in").empty());
        ASSERT_TRUE(show());
        EXPECT_TRUE(pump_until([&] { return !text_of("sign-in").empty(); }))
            << page("document.body.innerText");
        EXPECT_EQ(text_of("auth-error"), "Your session has ended");
        EXPECT_EQ(text_of("status-line"), "stopped");
    });
}

// Relay jobs that ran while the window was hidden keep the order and the ages of when they ran:
// two chats 90 and 75 s before an image job, two more 16 and 15 s before it.
TEST_F(HiddenConsoleWindow, JobsThatRanWhileHiddenKeepTheirOrderAndAges) {
    const std::int64_t now_ms = g_get_real_time() / 1000;
    std::atomic<std::int64_t> clock{now_ms};
    run(
        [&] {
            ASSERT_TRUE(hide());
            for (const auto& [id, kind, ago] :
                 std::vector<std::tuple<std::string, std::string, int>>{{"c1", "text", 90},
                                                                        {"c2", "text", 75},
                                                                        {"c3", "text", 16},
                                                                        {"c4", "text", 15},
                                                                        {"img", "image", 0}}) {
                clock = now_ms - ago * 1000;
                Events events{{"node:job", R"({"job_id":")" + id + R"(","kind":")" + kind +
                                               R"(","model":null,"prompt":"a )" + kind +
                                               R"(","state":"started"})"}};
                if (kind == "text")
                    events.emplace_back(
                        "node:job", R"({"job_id":")" + id + R"(","kind":"text","state":"done"})");
                emit_all(events);
            }
            ASSERT_TRUE(show());
            const std::string cards =
                "[...document.querySelectorAll('[data-testid=\"activity-card\"]')]";
            EXPECT_TRUE(pump_until([&] { return page(cards + ".length") == "5"; }))
                << page("document.body.innerText");
            EXPECT_EQ(page(cards + ".map(c => c.dataset.id).join(' ')"),
                      "relay:img relay:c4 relay:c3 relay:c2 relay:c1");
            // A second may pass while the page draws.
            const std::string newest = page(cards + "[0].querySelector('.card-time').textContent");
            EXPECT_TRUE(newest == "0s ago" || newest == "1s ago") << newest;
            EXPECT_EQ(page(cards + ".slice(3).map(c => c.querySelector('.card-time').textContent)"
                                   ".join(' ')"),
                      "1m ago 1m ago");
        },
        [&clock] { return clock.load(); });
}

}  // namespace
