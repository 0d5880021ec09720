// The whole node in the real window (Xvfb, D-Bus session): the embedded console page, the shell's
// own command layer, node runs with their default services, a fake relay on loopback and the
// stand-in engine. The application is wired the way the executable's entry wires it, inside this
// process, so the test can read the page's DOM through the web view: the saved sign-in shows, a
// start from the page says hello to the relay, a relay image job runs the engine (progress lines,
// an output sent inline) and shows in the activity list until it is done, and a stop from the page
// ends the run with "stopped". Every wait has a deadline.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "embedded/console_page.hpp"
#include "fakes/fake_relay.hpp"
#include "rt/runtime.hpp"
#include "shell/commands.hpp"
#include "shell/setup.hpp"
#include "shell/shell.hpp"
#include "ui/application.hpp"
#include "ui/window_wait.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using node::ui::testing::evaluate;
using node::ui::testing::output_dir;
using node::ui::testing::pump_until;

std::string page_text(WebKitWebView* view, const std::string& expression) {
    return evaluate(view, "(() => { try { return String((" + expression +
                              ") ?? ''); } catch (e) { return ''; } })()")
        .value_or("");
}

// The fake relay on an io_context of its own thread; every look at it is posted there.
class RelayThread {
public:
    RelayThread() : guard_(asio::make_work_guard(ioc_)), relay_(ioc_) {
        thread_ = std::thread([this] { ioc_.run(); });
    }
    template <typename F>
    auto on_relay(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(ioc_, [&task] { task(); });
        return result.get();
    }
    ~RelayThread() {
        on_relay([this] {
            relay_.stop();
            return 0;
        });
        guard_.reset();
        ioc_.stop();
        thread_.join();
    }
    node::fakes::FakeRelay& relay() { return relay_; }
    std::vector<std::string> received() {
        return on_relay([this] { return relay_.received(); });
    }
    std::optional<std::string> frame_of_type(const std::string& type) {
        for (const std::string& f : received())
            if (f.starts_with(R"({"type":")" + type + R"(")"))
                return f;
        return std::nullopt;
    }

private:
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    node::fakes::FakeRelay relay_;
    std::thread thread_;
};

// The engine prints two progress lines and writes its image where the node asks.
constexpr const char* image_scenario = R"js([
  {"when": ["image", "generate", "--help"], "do": [{"stdout": "usage: [--progress-json]\n"}]},
  {"when": ["image", "generate"], "do": [
    {"stderr": "Generating (1/2)\n"}, {"stderr": "Generating (2/2)\n"},
    {"write": {"after": "--output", "text": "PNG"}}]},
  {"when": [], "do": [{"exit": 2}]}
])js";

TEST(NodeWindowEndToEnd, SignedInStartRelayJobAndStopThroughThePage) {
    const char* engine = std::getenv("UI_TEST_APP");
    ASSERT_TRUE(engine != nullptr && engine[0] != '\0') << "UI_TEST_APP names the stand-in engine";

    gchar* root_c = g_dir_make_tmp("node-e2e-window-XXXXXX", nullptr);
    ASSERT_NE(root_c, nullptr);
    const fs::path root = root_c;
    g_free(root_c);
    const fs::path config = root / "config" / "com.quor.vane.node";
    fs::create_directories(config);
    std::ofstream(root / "scenario.json") << image_scenario;
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("QUORVANE_BIN", engine, 1);
    setenv("FAKE_ENGINE_SCENARIO", (root / "scenario.json").c_str(), 1);
    setenv("FAKE_ENGINE_LOG", (root / "engine.log").c_str(), 1);

    RelayThread relay;
    const std::string relay_url = relay.on_relay([&] { return relay.relay().url("/agent"); });
    // A saved sign-in whose token never goes stale; the companion service sits on a loopback
    // port where nothing answers, so nothing leaves the machine.
    std::ofstream(config / "auth.json")
        << R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":null,"obtained_at_epoch_seconds":null})";
    std::ofstream(config / "node-config.json")
        << R"({"schema":"quor.vane.node.config.v1","relayUrl":")" + relay_url +
               R"(","vistrelUrl":"http://127.0.0.1:9","deviceName":"window box","models":[],"launchAtLogin":false,"resumeVistrelProjects":false})";

    // The executable's own wiring of shell, window and runtime.
    auto shell = std::make_shared<node::shell::Shell>();
    shell->dirs = node::config::AppDirs::from_process();
    shell->timings = node::rt::Timings::shortened();
    std::shared_ptr<const node::shell::Shell> handle = shell;
    std::function<void()> body;
    node::ui::ApplicationOptions options;
    options.commands = [handle](std::string cmd, std::string args, node::ui::Reply reply) {
        if (!node::shell::command_handler(handle, cmd, args, reply))
            reply.fail("unknown command " + cmd);
    };
    options.allow_close = [handle] { return node::shell::allow_close(*handle); };
    options.setup = [handle, &body] {
        node::shell::setup_hook(handle);
        g_idle_add(
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &body);
    };
    options.assets = &node::ui::embedded::console_page();
    options.app_id = "com.quor.vane.node";

    node::ui::Application app(options);
    node::rt::Runtime runtime;
    shell->executor = runtime.executor();
    shell->pool = &runtime.blocking_pool();
    shell->events = std::shared_ptr<node::core::EventSink>(std::shared_ptr<void>(), &app);
    shell->window = &app;
    shell->services = node::shell::default_services(*shell);

    body = [&] {
        auto* window = GTK_WINDOW(app.native_window());
        auto* view = WEBKIT_WEB_VIEW(app.native_web_view());
        // The shot is rendered by the web view from the page as it stands now; the X window's
        // own contents may still show an earlier frame.
        const auto save_shot = [&](const std::string& name) {
            struct Shot {
                bool done = false;
                cairo_surface_t* surface = nullptr;
            } shot;
            webkit_web_view_get_snapshot(
                view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* s = static_cast<Shot*>(data);
                    s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source),
                                                                     result, nullptr);
                    s->done = true;
                },
                &shot);
            pump_until([&] { return shot.done; }, 5s);
            if (shot.surface != nullptr) {
                cairo_surface_write_to_png(shot.surface, (output_dir() + "/" + name).c_str());
                cairo_surface_destroy(shot.surface);
            }
        };
        const auto finish = [&] {
            save_shot("node-e2e-window-end.png");
            app.quit();
        };
        EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

        // Signed in: the header offers the start, and the sign-in screen is not shown.
        const std::string start_button =
            "document.querySelector('.header-controls button.primary')";
        const bool signed_in = pump_until([&] {
            return page_text(view, start_button + "?.textContent") == "Start Node" &&
                   page_text(
                       view,
                       "document.querySelector('[data-testid=\"sign-in\"]') ? 'x' : 'none'") ==
                       "none";
        });
        EXPECT_TRUE(signed_in) << "the saved sign-in was not shown";
        EXPECT_EQ(
            page_text(view, "document.querySelector('[data-testid=\"status-line\"]')?.textContent"),
            "stopped");
        if (!signed_in)
            return finish();

        // Start from the page: the hello reaches the relay with the saved sign-in.
        // A start sends the preferences the page holds, so it waits until the stored ones (with
        // the fake relay's address) have arrived: the settings tab shows them.
        const auto open_tab = [&](const std::string& label) {
            return page_text(view,
                             "[...document.querySelectorAll('[role=\"tab\"]')].find(t => "
                             "t.textContent.includes('" +
                                 label + "')).click(), 'clicked'") == "clicked";
        };
        EXPECT_TRUE(open_tab("Settings"));
        EXPECT_TRUE(pump_until([&] {
            return page_text(view,
                             "[...document.querySelectorAll('input')].some(i => i.value === '" +
                                 relay_url + "')") == "true";
        })) << "the stored preferences never reached the page";
        EXPECT_TRUE(open_tab("Activity"));

        // The page keeps its buttons disabled while a command of its start-up is under way, so
        // the click waits until the start is offered.
        EXPECT_TRUE(pump_until([&] {
            return page_text(view, start_button + ".disabled") == "false";
        })) << "the start button stayed disabled";
        EXPECT_EQ(page_text(view, start_button + ".click(), 'clicked'"), "clicked");
        const bool hello = pump_until([&] { return relay.frame_of_type("auth").has_value(); });
        EXPECT_TRUE(hello) << "no hello reached the relay; the page shows: "
                           << page_text(view, "document.body.innerText");
        if (!hello)
            return finish();
        EXPECT_NE(relay.frame_of_type("auth")->find("window box"), std::string::npos);
        EXPECT_EQ(relay.on_relay([&] {
            return relay.relay().upgrades().at(0).header("Authorization").value_or("");
        }),
                  "Bearer a");

        // The relay takes the node in; the page shows it online.
        relay.on_relay([&] {
            relay.relay().send_text(
                R"({"type":"auth_result","success":true,"agent_id":"a1","user_id":"u1"})");
            return 0;
        });
        EXPECT_TRUE(pump_until([&] {
            return page_text(view,
                             "document.querySelector('[data-testid=\"status-line\"]')"
                             "?.textContent") == "online";
        })) << "the page never showed the node online";

        // A relay image job whose output travels inline (the upload address is never used).
        relay.on_relay([&] {
            relay.relay().send_text(
                R"({"type":"job","job_id":"j1","client_id":"c1","owner_user_id":"u1",)"
                R"("upload_url":"http://127.0.0.1:9/up/j1","direct_image":true,)"
                R"("request":{"kind":"image","prompt":"a lighthouse at dusk","width":64,)"
                R"("height":64,"steps":2,"seed":5}})");
            return 0;
        });
        const std::string card = "document.querySelector('[data-id=\"relay:j1\"]')";
        EXPECT_TRUE(pump_until([&] {
            return page_text(view, card + "?.querySelector('.card-title')?.textContent") ==
                   "a lighthouse at dusk";
        })) << "the job never appeared in the activity list";
        const bool result = pump_until([&] { return relay.frame_of_type("result").has_value(); });
        EXPECT_TRUE(result) << "the job sent no result; the relay received:\n"
                            << [&] {
                                   std::string all;
                                   for (const std::string& f : relay.received())
                                       all += f.substr(0, 300) + "\n";
                                   return all;
                               }();
        if (result) {
            const std::string r = *relay.frame_of_type("result");
            EXPECT_NE(r.find(R"("success":true)"), std::string::npos) << r;
            EXPECT_NE(r.find(R"("image_data":"UE5H")"), std::string::npos) << r;
        }
        // The engine's progress lines reached the relay as progress, before the result.
        std::size_t progress = 0;
        for (const std::string& f : relay.received()) {
            if (f.starts_with(R"({"type":"result")"))
                break;
            progress += f.starts_with(R"({"type":"progress","job_id":"j1")") ? 1 : 0;
        }
        EXPECT_GE(progress, 2u);
        EXPECT_TRUE(pump_until([&] {
            return page_text(view, card +
                                       "?.querySelector('[data-testid=\"status-pill\"]')"
                                       "?.textContent") == "done";
        })) << "the job's card never showed it done: "
            << page_text(view, card + "?.textContent");
        EXPECT_EQ(
            page_text(view, "document.querySelectorAll('[data-testid=\"activity-card\"]').length"),
            "1");
        save_shot("node-e2e-window-job.png");

        // Stop from the page: the run ends, the relay connection closes and the page says so.
        EXPECT_EQ(page_text(view,
                            "document.querySelector('[aria-label=\"Stop after current job\"]')"
                            ".click(), 'clicked'"),
                  "clicked");
        EXPECT_TRUE(pump_until([&] {
            return page_text(view,
                             "document.querySelector('[data-testid=\"status-line\"]')"
                             "?.textContent") == "stopped" &&
                   page_text(view, start_button + "?.textContent") == "Start Node";
        })) << "the page never showed the stopped node";
        EXPECT_TRUE(pump_until([&] {
            return relay.on_relay([&] { return !relay.relay().connected(); });
        })) << "the relay connection stayed open after the stop";
        finish();
    };

    char name[] = "node_window_e2e_test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app.run(1, argv), 0);
    runtime.stop();

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
