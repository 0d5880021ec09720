// The console page behind a hidden window (Xvfb, D-Bus session), wired as the executable wires it:
// what the node tells the page meanwhile (statuses again and again, the executor's runtime, a
// relay job, a lost sign-in) reaches it only when the window is back, and the page then shows
// what a page that was visible all along would show.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_window.hpp"
#include "shell/shell.hpp"
#include "support/files.hpp"
#include "support/window_wait.hpp"
#include "ui/application.hpp"

namespace {

namespace fs = std::filesystem;
using node::testing::evaluate;
using node::testing::pump_until;

using Events = std::vector<std::pair<std::string, std::string>>;

TEST(HiddenConsoleWindow, ShowsWhatTheNodeToldItWhileHidden) {
    gchar* root_c = g_dir_make_tmp("node-hidden-window-XXXXXX", nullptr);
    ASSERT_NE(root_c, nullptr);
    const fs::path root = root_c;
    g_free(root_c);
    const fs::path config = root / "config" / "com.quor.vane.node";
    fs::create_directories(config);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // Signed in; the companion service sits on a loopback port where nothing answers.
    std::ofstream(config / "auth.json")
        << R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":null,"obtained_at_epoch_seconds":null})";
    std::ofstream(config / "node-config.json")
        << R"({"schema":"quor.vane.node.config.v1","relayUrl":"ws://127.0.0.1:9/agent","vistrelUrl":"http://127.0.0.1:9"})";

    auto shell = std::make_shared<node::shell::Shell>();
    shell->dirs = node::config::AppDirs::from_process();
    // Every check runs inside the loop; the application ends after them, also after a failed one.
    const auto checks = [&](node::ui::Application& app) {
        auto* view = WEBKIT_WEB_VIEW(app.native_web_view());
        // Reads the page once every event posted so far has gone through the window layer; the
        // script runs after the deliveries sent before it.
        const auto page = [&](const std::string& expression) {
            for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
            }
            return evaluate(view, "(() => { try { return String((" + expression +
                                      ") ?? ''); } catch (e) { return ''; } })()")
                .value_or("");
        };
        const auto text_of = [&](const std::string& testid) {
            return page("document.querySelector('[data-testid=\"" + testid + "\"]')?.textContent");
        };
        // From another thread, the way the node's runtime emits.
        const auto emit_all = [&](const Events& events) {
            std::thread([&] {
                for (const auto& [name, json] : events)
                    shell->events->emit(name, json);
            }).join();
        };
        const auto hide = [&] {
            app.hide();
            return pump_until([&] { return !app.is_visible(); });
        };
        const auto show = [&] {
            app.show();
            return pump_until(
                [&] { return gtk_widget_get_mapped(GTK_WIDGET(app.native_window())); });
        };

        // The page has done its start-up: signed in, and the loaded preferences saved back (the
        // last thing it does by itself), so it stays quiet from here on.
        const bool started = pump_until([&] {
            const std::string saved = node::testing::read_file(config / "node-config.json");
            return saved.find("installedModels") != std::string::npos &&
                   text_of("status-line") == "stopped" && text_of("sign-in").empty();
        });
        ASSERT_TRUE(started) << "the page did not settle: " << page("document.body.innerText");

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
    };
    EXPECT_EQ(node::shell::testing::run_console_window(shell, checks), 0);

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
