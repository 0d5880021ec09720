// The whole node in the real window (Xvfb, D-Bus session): the embedded console page, the shell's
// own command layer, node runs with their default services, a fake relay and a fake account service
// on loopback and the stand-in engine. The application is wired the way the executable's entry
// wires it, inside this process, so the test can read the page's DOM through the web view: the
// saved sign-in shows, a start from the page says hello to the relay, a relay image job runs the
// engine (progress lines, an output sent inline) and shows in the activity list until it is done,
// and a stop from the page ends the run with "stopped"; a run that outlives a lost sign-in is
// stopped from the page, before or after the user has signed in again; a page reloaded during a
// drained run shows the run as it stands. Every wait has a deadline.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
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

#include "console_window.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/fake_relay.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "shell/detail/shell.hpp"
#include "support/window_wait.hpp"
#include "ui/application.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using node::testing::evaluate;
using node::testing::output_dir;
using node::testing::pump_until;

std::string page_text(WebKitWebView* view, const std::string& expression) {
    return evaluate(view, "(() => { try { return String((" + expression +
                              ") ?? ''); } catch (e) { return ''; } })()")
        .value_or("");
}

// The fake relay and the fake account service on an io_context of their own thread; every look at
// them is posted there.
class RelayThread {
public:
    RelayThread() : guard_(asio::make_work_guard(ioc_)), relay_(ioc_), account_(ioc_) {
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
            account_.stop();
            return 0;
        });
        guard_.reset();
        ioc_.stop();
        thread_.join();
    }
    node::fakes::FakeRelay& relay() { return relay_; }
    node::fakes::FakeHttpServer& account() { return account_; }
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
    node::fakes::FakeHttpServer account_;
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

// Waits at most this long in each of the sign-in's pauses (the device flow polls no sooner than
// every second), so the test never sleeps for the account service's own intervals.
class ShortWaitClock final : public node::rt::Clock {
public:
    std::uint64_t epoch_seconds() const override {
        return node::rt::system_clock().epoch_seconds();
    }
    TimePoint steady_now() const override { return std::chrono::steady_clock::now(); }
    asio::awaitable<void> sleep(Duration d) const override {
        co_await node::rt::system_clock().sleep(std::min<Duration>(d, 50ms));
    }
};

// The page in the window, read and clicked through scripts.
struct Page {
    GtkWindow* window;
    WebKitWebView* view;

    std::string text(const std::string& expression) const { return page_text(view, expression); }
    bool shows(const std::string& selector) const {
        return text("document.querySelector('" + selector + "') ? 'yes' : 'no'") == "yes";
    }
    bool click(const std::string& selector) const {
        return text("document.querySelector('" + selector + "').click(), 'clicked'") == "clicked";
    }
    std::string status_line() const {
        return text("document.querySelector('[data-testid=\"status-line\"]')?.textContent");
    }
    std::string start_button() const {
        return text("document.querySelector('.header-controls button.primary')?.textContent");
    }
    bool open_tab(const std::string& label) const {
        return text(
                   "[...document.querySelectorAll('[role=\"tab\"]')].find(t => "
                   "t.textContent.includes('" +
                   label + "')).click(), 'clicked'") == "clicked";
    }
    // The shot is rendered by the web view from the page as it stands now; the X window's own
    // contents may still show an earlier frame.
    void save_shot(const std::string& name) const {
        struct Shot {
            bool done = false;
            cairo_surface_t* surface = nullptr;
        } shot;
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* s = static_cast<Shot*>(data);
                s->surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                s->done = true;
            },
            &shot);
        pump_until([&] { return shot.done; }, 5s);
        if (shot.surface != nullptr) {
            cairo_surface_write_to_png(shot.surface, (output_dir() + "/" + name).c_str());
            cairo_surface_destroy(shot.surface);
        }
    }
};

constexpr const char* stop_button = "[aria-label=\"Stop after current job\"]";

class NodeWindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const char* engine = std::getenv("UI_TEST_APP");
        ASSERT_TRUE(engine != nullptr && engine[0] != '\0')
            << "UI_TEST_APP names the stand-in engine";
        gchar* root_c = g_dir_make_tmp("node-e2e-window-XXXXXX", nullptr);
        ASSERT_NE(root_c, nullptr);
        root_ = root_c;
        g_free(root_c);
        config_ = root_ / "config" / "com.quor.vane.node";
        fs::create_directories(config_);
        std::ofstream(root_ / "scenario.json") << image_scenario;
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("QUORVANE_BIN", engine, 1);
        setenv("FAKE_ENGINE_SCENARIO", (root_ / "scenario.json").c_str(), 1);
        setenv("FAKE_ENGINE_LOG", (root_ / "engine.log").c_str(), 1);

        relay_url_ = relay_.on_relay([&] { return relay_.relay().url("/agent"); });
        // A saved sign-in whose token never goes stale; the companion service sits on a loopback
        // port where nothing answers, so nothing leaves the machine.
        std::ofstream(config_ / "auth.json")
            << R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":null,"obtained_at_epoch_seconds":null})";
        std::ofstream(config_ / "node-config.json")
            << R"({"schema":"quor.vane.node.config.v1","relayUrl":")" + relay_url_ +
                   R"(","vistrelUrl":"http://127.0.0.1:9","deviceName":"window box","models":[],"launchAtLogin":false,"resumeVistrelProjects":false})";
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Runs the node in its window, wired as the executable wires it, and `steps` inside its loop;
    // the window's last look is saved as `end_shot`.
    void run(const std::string& end_shot, const std::function<void(const Page&)>& steps) {
        auto shell = std::make_shared<node::shell::Shell>();
        shell->dirs = node::config::AppDirs::from_process();
        shell->timings = node::rt::Timings::shortened();
        shell->account.origin = relay_.on_relay([&] { return relay_.account().url(""); });
        shell->clock = &clock_;
        const auto body = [&](node::ui::Application& app) {
            const Page page{GTK_WINDOW(app.native_window()),
                            WEBKIT_WEB_VIEW(app.native_web_view())};
            EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(page.window)); }));
            steps(page);
            page.save_shot(end_shot);
        };
        EXPECT_EQ(node::shell::testing::run_console_window(shell, body), 0);
    }

    // The saved sign-in shows (the header offers the start, no sign-in screen), and a start from
    // the page says hello to the relay. False, with the failures said, when either does not hold.
    bool start_from_page(const Page& page) {
        const bool signed_in = pump_until([&] {
            return page.start_button() == "Start Node" && !page.shows("[data-testid=\"sign-in\"]");
        });
        EXPECT_TRUE(signed_in) << "the saved sign-in was not shown";
        EXPECT_EQ(page.status_line(), "stopped");
        if (!signed_in)
            return false;
        // A start sends the preferences the page holds, so it waits until the stored ones (with
        // the fake relay's address) have arrived: the settings tab shows them.
        EXPECT_TRUE(page.open_tab("Settings"));
        EXPECT_TRUE(pump_until([&] {
            return page.text("[...document.querySelectorAll('input')].some(i => i.value === '" +
                             relay_url_ + "')") == "true";
        })) << "the stored preferences never reached the page";
        EXPECT_TRUE(page.open_tab("Activity"));
        // The page keeps its buttons disabled while a command of its start-up is under way, so
        // the click waits until the start is offered.
        const std::string start = ".header-controls button.primary";
        EXPECT_TRUE(pump_until([&] {
            return page.text("document.querySelector('" + start + "').disabled") == "false";
        })) << "the start button stayed disabled";
        EXPECT_TRUE(page.click(start));
        const bool hello = pump_until([&] { return relay_.frame_of_type("auth").has_value(); });
        EXPECT_TRUE(hello) << "no hello reached the relay; the page shows: "
                           << page.text("document.body.innerText");
        return hello;
    }

    // Stops from the page and waits until the page shows the stopped node.
    void stop_from_page(const Page& page) {
        EXPECT_TRUE(page.click(stop_button));
        EXPECT_TRUE(pump_until([&] {
            return page.status_line() == "stopped" && page.start_button() == "Start Node";
        })) << "the page never showed the stopped node: "
            << page.text("document.body.innerText");
    }

    fs::path root_;
    fs::path config_;
    RelayThread relay_;
    std::string relay_url_;
    ShortWaitClock clock_;
};

TEST_F(NodeWindowEndToEnd, SignedInStartRelayJobAndStopThroughThePage) {
    run("node-e2e-window-end.png", [&](const Page& page) {
        if (!start_from_page(page))
            return;
        EXPECT_NE(relay_.frame_of_type("auth")->find("window box"), std::string::npos);
        EXPECT_EQ(relay_.on_relay([&] {
            return relay_.relay().upgrades().at(0).header("Authorization").value_or("");
        }),
                  "Bearer a");

        // The relay takes the node in; the page shows it online.
        relay_.on_relay([&] {
            relay_.relay().send_text(
                R"({"type":"auth_result","success":true,"agent_id":"a1","user_id":"u1"})");
            return 0;
        });
        EXPECT_TRUE(pump_until([&] {
            return page.text(
                       "document.querySelector('[data-testid=\"status-line\"]')"
                       "?.textContent") == "online";
        })) << "the page never showed the node online";

        // A relay image job whose output travels inline (the upload address is never used).
        relay_.on_relay([&] {
            relay_.relay().send_text(
                R"({"type":"job","job_id":"j1","client_id":"c1","owner_user_id":"u1",)"
                R"("upload_url":"http://127.0.0.1:9/up/j1","direct_image":true,)"
                R"("request":{"kind":"image","prompt":"a lighthouse at dusk","width":64,)"
                R"("height":64,"steps":2,"seed":5}})");
            return 0;
        });
        const std::string card = "document.querySelector('[data-id=\"relay:j1\"]')";
        EXPECT_TRUE(pump_until([&] {
            return page.text(card + "?.querySelector('.card-title')?.textContent") ==
                   "a lighthouse at dusk";
        })) << "the job never appeared in the activity list";
        const bool result = pump_until([&] { return relay_.frame_of_type("result").has_value(); });
        EXPECT_TRUE(result) << "the job sent no result; the relay received:\n"
                            << [&] {
                                   std::string all;
                                   for (const std::string& f : relay_.received())
                                       all += f.substr(0, 300) + "\n";
                                   return all;
                               }();
        if (result) {
            const std::string r = *relay_.frame_of_type("result");
            EXPECT_NE(r.find(R"("success":true)"), std::string::npos) << r;
            EXPECT_NE(r.find(R"("image_data":"UE5H")"), std::string::npos) << r;
        }
        // The engine's progress lines reached the relay as progress, before the result.
        std::size_t progress = 0;
        for (const std::string& f : relay_.received()) {
            if (f.starts_with(R"({"type":"result")"))
                break;
            progress += f.starts_with(R"({"type":"progress","job_id":"j1")") ? 1 : 0;
        }
        EXPECT_GE(progress, 2u);
        EXPECT_TRUE(pump_until([&] {
            return page.text(card +
                             "?.querySelector('[data-testid=\"status-pill\"]')"
                             "?.textContent") == "done";
        })) << "the job's card never showed it done: "
            << page.text(card + "?.textContent");
        EXPECT_EQ(page.text("document.querySelectorAll('[data-testid=\"activity-card\"]').length"),
                  "1");
        page.save_shot("node-e2e-window-job.png");

        // Stop from the page: the run ends, the relay connection closes and the page says so.
        stop_from_page(page);
        EXPECT_TRUE(pump_until([&] {
            return relay_.on_relay([&] { return !relay_.relay().connected(); });
        })) << "the relay connection stayed open after the stop";
    });
}

// The relay session ends when the relay refuses the saved sign-in, but the run goes on until a
// stop: the page offers Stop (not Start) on the sign-in screen and once the user has signed in
// again, says that the relay side is down for good, and the stop ends the run.
TEST_F(NodeWindowEndToEnd, RunThatOutlivesALostSignInIsStoppedAfterSigningInAgain) {
    run("node-e2e-window-signed-in-again.png", [&](const Page& page) {
        if (!start_from_page(page))
            return;
        relay_.on_relay([&] {
            relay_.relay().refuse_next(401);
            relay_.relay().drop();
            // The second sign-in: its verification address is not https, so the page's attempt
            // to open it is refused by the window and no browser starts.
            relay_.account().push(node::fakes::FakeReply::ok(
                R"({"device_code":"dc-2","user_code":"WXYZ-2","verification_uri":)"
                R"("http://127.0.0.1:9/device","interval":1,"expires_in":600})"));
            relay_.account().push(node::fakes::FakeReply::ok(
                R"({"access_token":"b","refresh_token":"r2","token_type":"Bearer"})"));
            return 0;
        });
        const std::string sign_in = "[data-testid=\"sign-in\"] button";
        EXPECT_TRUE(pump_until([&] { return page.shows(sign_in); }))
            << "the lost sign-in never showed: " << page.text("document.body.innerText");
        // Signed out, the run can still be stopped; its relay side does not come back by itself.
        EXPECT_TRUE(pump_until([&] { return page.shows(stop_button); }))
            << "no stop on the sign-in screen: " << page.text("document.body.innerText");
        EXPECT_EQ(page.status_line(), "relay stopped: stop and start to reconnect");
        EXPECT_FALSE(fs::exists(config_ / "auth.json"));
        EXPECT_TRUE(pump_until([&] {
            return page.text("document.querySelector('" + sign_in + "').disabled") == "false";
        }));
        EXPECT_TRUE(page.click(sign_in));
        const bool offered = pump_until([&] {
            return page.shows(stop_button) && page.start_button().empty() &&
                   page.shows("[role=\"tablist\"]");
        });
        EXPECT_TRUE(offered) << "no stop offered after signing in again; the page shows: "
                             << page.text("document.body.innerText");
        EXPECT_TRUE(fs::exists(config_ / "auth.json"));
        EXPECT_EQ(page.status_line(), "relay stopped: stop and start to reconnect");
        EXPECT_EQ(page.text("document.querySelector('[data-testid=\"status-mark\"]').className"),
                  "status-mark offline");
        page.save_shot("node-e2e-window-run-after-sign-in.png");
        if (!offered)
            return;
        EXPECT_TRUE(pump_until([&] {
            return page.text("document.querySelector('" + std::string(stop_button) +
                             "').disabled") == "false";
        }));
        stop_from_page(page);
        // The run has ended: a start is possible again and the relay was not asked once more.
        EXPECT_EQ(relay_.on_relay([&] { return relay_.relay().upgrades().size(); }), 2u);
    });
}

// A reload of the page during a drained run: the new page shows what the old one showed (online,
// Resume offered) while the gate stays drained, and the run is resumed and stopped from it.
TEST_F(NodeWindowEndToEnd, ReloadedPageShowsTheRunAsItStands) {
    run("node-e2e-window-reloaded.png", [&](const Page& page) {
        if (!start_from_page(page))
            return;
        relay_.on_relay([&] {
            relay_.relay().send_text(
                R"({"type":"auth_result","success":true,"agent_id":"a1","user_id":"u1"})");
            return 0;
        });
        EXPECT_TRUE(pump_until([&] { return page.status_line() == "online"; }));
        const std::string resume = ".header-controls button:not(.primary)";
        const auto control = [&] {
            return page.text("document.querySelector('" + resume + "')?.textContent");
        };
        const auto enabled = [&] {
            return pump_until([&] {
                return page.text("document.querySelector('" + resume + "')?.disabled") == "false";
            });
        };
        EXPECT_TRUE(enabled());
        EXPECT_EQ(control(), "Drain");
        EXPECT_TRUE(page.click(resume));
        EXPECT_TRUE(pump_until([&] { return control() == "Resume"; }));
        // The relay hears the drain in the node's availability.
        const auto drained = [&] {
            for (const std::string& f : relay_.received())
                if (f.find("local:node-control:draining") != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(pump_until(drained)) << "the relay never heard of the drain";

        webkit_web_view_reload(page.view);
        // The new page is up once its document reads as a reload and its header offers a control.
        EXPECT_TRUE(pump_until([&] {
            return page.text("performance.getEntriesByType('navigation')[0]?.type") == "reload" &&
                   control() == "Resume";
        })) << "the reloaded page offers: "
            << control() << "; it shows " << page.text("document.body.innerText");
        EXPECT_EQ(page.status_line(), "draining");
        EXPECT_EQ(page.text("document.querySelector('[data-testid=\"status-mark\"]').className"),
                  "status-mark online");
        EXPECT_TRUE(page.shows(stop_button));

        // The reloaded page does its start-up again, and its controls are disabled while it asks
        // for projects: a click that meets them so is tried again.
        EXPECT_TRUE(pump_until([&] {
            if (control() == "Drain")
                return true;
            if (page.text("document.querySelector('" + resume + "')?.disabled") == "false")
                page.click(resume);
            return false;
        }));
        EXPECT_TRUE(pump_until([&] { return page.status_line() == "online"; }))
            << page.text("document.body.innerText");
        EXPECT_TRUE(pump_until([&] {
            return page.text("document.querySelector('" + std::string(stop_button) +
                             "').disabled") == "false";
        }));
        stop_from_page(page);
    });
}

}  // namespace
