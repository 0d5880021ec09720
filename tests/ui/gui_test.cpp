// The window layer on a real display (Xvfb) in a D-Bus session, with the test page. Each test runs
// one Application on this thread and drives it from inside its loop; every wait pumps the loop
// until a deadline.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "embedded/fixture_page.hpp"
#include "support/files.hpp"
#include "support/window_wait.hpp"
#include "ui/application.hpp"
#include "ui/detail/autostart.hpp"
#include "ui/detail/held_events.hpp"
#include "ui/page_rules.hpp"

namespace {

using namespace std::chrono_literals;
using node::testing::evaluate;
using node::testing::evaluate_settled;
using node::testing::output_dir;
using node::testing::pump_until;
using node::testing::read_file;
namespace asio = boost::asio;
using node::ui::Application;
using node::ui::ApplicationOptions;
using node::ui::Reply;

// A runtime thread standing in for the node's.
class Runtime {
public:
    Runtime() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Runtime() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    node::ui::Poster poster() {
        return [this](std::function<void()> task) { asio::post(io_, std::move(task)); };
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// What the page reported through the "report" command: {"name": ..., "value": ...} in that order.
class Reports {
public:
    void add(const std::string& args) {
        const std::string head = "{\"name\":\"";
        const std::string mid = "\",\"value\":";
        const std::size_t m = args.find(mid);
        std::lock_guard lock(mutex_);
        if (!args.starts_with(head) || m == std::string::npos || args.back() != '}') {
            items_.emplace_back("malformed", args);
            return;
        }
        items_.emplace_back(args.substr(head.size(), m - head.size()),
                            args.substr(m + mid.size(), args.size() - m - mid.size() - 1));
    }
    std::optional<std::string> get(const std::string& name) const {
        std::lock_guard lock(mutex_);
        for (const auto& [n, v] : items_) {
            if (n == name)
                return v;
        }
        return std::nullopt;
    }
    int count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        int c = 0;
        for (const auto& item : items_)
            c += item.first == name ? 1 : 0;
        return c;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> items_;
};

class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        // Launch at login writes into this folder, never into a real configuration.
        gchar* dir = g_dir_make_tmp("ui-test-config-XXXXXX", nullptr);
        config_dir_ = dir;
        g_free(dir);
        setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);

        options_.assets = &node::ui::embedded::fixture_page();
        options_.runtime = runtime_.poster();
        options_.commands = [this](std::string cmd, std::string args, Reply reply) {
            if (std::this_thread::get_id() != runtime_.id())
                return reply.fail("not on the runtime thread");
            if (cmd == "echo")
                return reply.ok(std::move(args));
            if (cmd == "fail")
                return reply.fail("the command failed");
            if (cmd == "hold") {
                std::lock_guard lock(held_mutex_);
                held_.emplace_back(std::move(args), std::move(reply));
                return;
            }
            if (cmd == "report") {
                if (args.starts_with("{\"name\":\"autostart-enabled\"")) {
                    std::lock_guard lock(entry_mutex_);
                    entry_text_ = read_file(config_dir_ + "/autostart/com.quor.vane.node.desktop");
                }
                reports_.add(args);
                return reply.ok("null");
            }
            reply.fail("unknown command " + cmd);
        };
    }

    ~WindowTest() override {
        gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), config_dir_.data(),
                         nullptr};
        g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    }

    // Runs the application with `args`; `body` runs inside its loop. Returns run()'s status.
    int run(std::vector<std::string> args, std::function<void()> body, bool quit_after = true) {
        body_ = [this, body = std::move(body), quit_after] {
            body();
            if (quit_after)
                app_->quit();
        };
        // The body starts from the loop, once the application's own set-up is done.
        options_.setup = [this] {
            g_idle_add(
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                &body_);
        };
        app_ = std::make_unique<Application>(options_);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int status = app_->run(static_cast<int>(args.size()), argv.data());
        return status;
    }

    GtkWindow* window() const { return GTK_WINDOW(app_->native_window()); }

    bool wait_for_report(const std::string& name) {
        return pump_until([&] { return reports_.get(name).has_value(); });
    }

    Reports reports_;
    ApplicationOptions options_;
    std::unique_ptr<Application> app_;
    std::function<void()> body_;
    std::string config_dir_;
    std::mutex entry_mutex_;
    std::string entry_text_;
    // Calls of "hold": their arguments and replies, answered when the test says.
    std::mutex held_mutex_;
    std::vector<std::pair<std::string, Reply>> held_;
    // Last, so that its thread has stopped before anything its commands touch goes away.
    Runtime runtime_;
};

// The window appears with its title, default size and size limits, and shows the embedded page
// served with proper types (the script ran, the stylesheet applied).
TEST_F(WindowTest, WindowAppearsWithTitleSizeLimitsAndPage) {
    const int status = run({"ui_gui_test"}, [&] {
        ASSERT_TRUE(
            pump_until([&] { return window() && gtk_widget_get_mapped(GTK_WIDGET(window())); }));
        EXPECT_STREQ(gtk_window_get_title(window()), "quor.vane node");
        int w = 0, h = 0;
        gtk_window_get_size(window(), &w, &h);
        EXPECT_EQ(w, 920);
        EXPECT_EQ(h, 760);

        EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(
            webkit_web_view_get_context(WEBKIT_WEB_VIEW(app_->native_web_view()))));
        ASSERT_TRUE(wait_for_report("ready"));
        EXPECT_EQ(*reports_.get("ready"),
                  "{\"origin\":\"quorvane-node://app\",\"href\":\"quorvane-node://app/index.html\","
                  "\"contentType\":\"text/html\",\"background\":\"rgb(10, 20, 30)\"}");

        // Save what the window shows once the page has painted its background.
        GdkPixbuf* shot = nullptr;
        const bool painted = pump_until(
            [&] {
                if (shot != nullptr)
                    g_object_unref(shot);
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window()));
                shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                  gdk_window_get_height(gdk));
                if (shot == nullptr)
                    return false;
                const guchar* px = gdk_pixbuf_get_pixels(shot) +
                                   gdk_pixbuf_get_rowstride(shot) * 700 +
                                   gdk_pixbuf_get_n_channels(shot) * 10;
                return px[0] == 10 && px[1] == 20 && px[2] == 30;
            },
            5s);
        EXPECT_TRUE(painted) << "the page's background never showed in the window";
        if (shot != nullptr) {
            const std::string path = output_dir() + "/ui-window.png";
            EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
            g_object_unref(shot);
        }

        // The limits hold against larger and smaller requests: at most 1280 wide, at least 720 ×
        // 600.
        struct Case {
            int ask_w, ask_h, want_w, want_h;
        };
        for (const Case c : {Case{2000, 300, 1280, 600}, Case{500, 1100, 720, 1100}}) {
            gtk_window_resize(window(), c.ask_w, c.ask_h);
            EXPECT_TRUE(pump_until(
                [&] {
                    gtk_window_get_size(window(), &w, &h);
                    return w == c.want_w && h == c.want_h;
                },
                5s))
                << "asked " << c.ask_w << "x" << c.ask_h << ", got " << w << "x" << h;
        }
    });
    EXPECT_EQ(status, 0);
}

// A command reaches the handler on the runtime thread with its JSON arguments; its reply, its error
// text, and the bridge's own refusals come back to the page. Names, argument texts and addresses
// are read whole: one with a NUL character inside is refused, never cut short.
TEST_F(WindowTest, CommandRoundTripWithReplyAndError) {
    const int status = run({"ui_gui_test"}, [&] {
        ASSERT_TRUE(wait_for_report("ready"));
        app_->emit("test:commands", "{}");
        ASSERT_TRUE(wait_for_report("commands"));
        EXPECT_EQ(*reports_.get("commands"),
                  "{\"echo\":{\"ok\":true,\"value\":{\"text\":\"grüße "
                  "\\\"quoted\\\"\",\"n\":3,\"list\":[1,null,true]}},"
                  "\"fail\":{\"ok\":false,\"error\":\"the command failed\",\"type\":\"string\"},"
                  "\"noArgs\":{\"ok\":true,\"value\":{}},"
                  "\"arrayArgs\":{\"ok\":false,\"error\":\"command arguments must be an "
                  "object\",\"type\":\"string\"},"
                  "\"openHttp\":{\"ok\":false,\"error\":\"only https addresses can be "
                  "opened\",\"type\":\"string\"}}");

        app_->emit("test:raw", "{}");
        ASSERT_TRUE(wait_for_report("raw"));
        EXPECT_EQ(*reports_.get("raw"),
                  "[\"invalid command name\",\"invalid command name\",\"invalid command name\","
                  "\"command arguments must be a JSON object\",\"command arguments must be a JSON "
                  "object\","
                  "\"invalid command name\",\"argument url must be a text\",\"unknown command "
                  "shell:nothing\","
                  "\"invalid command name\",\"command arguments must be a JSON object\","
                  "\"command arguments must be a JSON object\",\"invalid URL\"]");
    });
    EXPECT_EQ(status, 0);
}

// Answers the page waits for a long time reach it whole, also after WebKit has let go of the
// script context the calls arrived in (it does so after ten seconds without messages), and after
// a reload of the page; the window keeps working throughout.
TEST_F(WindowTest, RepliesHeldLongAcrossReloadAndIdleReachThePage) {
    const auto held = [&] {
        std::lock_guard lock(held_mutex_);
        return held_.size();
    };
    // Answers every held call from the runtime thread, as commands answer: even calls with their
    // arguments, odd ones with an error text.
    const auto answer_held = [&] {
        std::vector<std::pair<std::string, Reply>> answers;
        {
            std::lock_guard lock(held_mutex_);
            answers.swap(held_);
        }
        runtime_.poster()([answers = std::move(answers)] {
            for (const auto& [args, reply] : answers) {
                const std::size_t at = args.find("\"n\":");
                const int n = at == std::string::npos ? 1 : std::atoi(args.c_str() + at + 4);
                if (n % 2 == 0)
                    reply.ok(args);
                else
                    reply.fail("held call " + std::to_string(n) + " failed");
            }
        });
    };
    const auto expected = [](int count) {
        std::string list = "[";
        for (int n = 0; n < count; ++n) {
            list +=
                (n > 0 ? ",\"" : "\"") + std::to_string(n) +
                (n % 2 == 0 ? ":echo\"" : ":string:held call " + std::to_string(n) + " failed\"");
        }
        return list + "]";
    };
    const int status = run({"ui_gui_test"}, [&] {
        auto* view = WEBKIT_WEB_VIEW(app_->native_web_view());
        ASSERT_TRUE(wait_for_report("ready"));
        app_->emit("test:hold", R"({"batch":"before-reload","count":20,"padding":1000})");
        ASSERT_TRUE(pump_until([&] { return held() == 20; }));
        webkit_web_view_reload(view);
        ASSERT_TRUE(pump_until([&] { return reports_.count("ready") == 2; }));
        answer_held();

        for (const std::string batch : {"first", "second"}) {
            app_->emit("test:hold", R"({"batch":")" + batch + R"(","count":40,"padding":100000})");
            ASSERT_TRUE(pump_until([&] { return held() == 40; }));
            // Nothing passes between page and host for longer than WebKit keeps an idle context.
            pump_until([] { return false; }, 12s);
            answer_held();
            ASSERT_TRUE(wait_for_report("held-" + batch));
            EXPECT_EQ(*reports_.get("held-" + batch), expected(40));
        }

        app_->emit("test:commands", "{}");
        EXPECT_TRUE(wait_for_report("commands"));
    });
    EXPECT_EQ(status, 0);
}

// Events emitted from another thread reach the page's listener with their payload as data (never
// as code), in order; after unlisten the listener hears nothing more.
TEST_F(WindowTest, EventReachesPageAndUnlistenStops) {
    const int status = run({"ui_gui_test"}, [&] {
        ASSERT_TRUE(wait_for_report("ready"));
        const std::string tricky = R"({"n":1,"text":"'); window.pwned = 1; ('</script>"})";
        std::thread([&] { app_->emit("test:ping", tricky); }).join();
        ASSERT_TRUE(wait_for_report("ping"));
        EXPECT_EQ(*reports_.get("ping"), tricky);

        app_->emit("test:unlisten", "{}");
        ASSERT_TRUE(wait_for_report("unlistened"));
        app_->emit("test:ping", R"({"n":2})");
        app_->emit("test:sync", "{}");
        ASSERT_TRUE(wait_for_report("synced"));
        EXPECT_EQ(reports_.count("ping"), 1);
    });
    EXPECT_EQ(status, 0);
}

// Events emitted before the page was loaded, or before it listened to them, reach its first
// listener in the order they were emitted.
TEST_F(WindowTest, EarlyEventsWaitForTheFirstListener) {
    const int status = run({"ui_gui_test"}, [&] {
        for (int n = 1; n <= 3; ++n)
            app_->emit("test:early", "{\"n\":" + std::to_string(n) + "}");
        ASSERT_TRUE(wait_for_report("ready"));
        app_->emit("test:early", R"({"n":4})");
        app_->emit("test:listen-early", "{}");
        ASSERT_TRUE(wait_for_report("early"));
        EXPECT_EQ(*reports_.get("early"), R"([{"n":1},{"n":2},{"n":3},{"n":4}])");
    });
    EXPECT_EQ(status, 0);
}

// A second launch hands its arguments and working folder to the running instance, which shows its
// hidden window; the second process exits 0. "--background" reaches the caller in both.
TEST_F(WindowTest, SecondLaunchShowsFirstWindowAndExits) {
    const char* second = std::getenv("UI_TEST_APP");
    ASSERT_NE(second, nullptr) << "UI_TEST_APP names the second program";
    gchar* cwd_raw = g_dir_make_tmp("ui-test-cwd-XXXXXX", nullptr);
    const std::string cwd = cwd_raw;
    g_free(cwd_raw);

    std::vector<std::string> got_args;
    std::string got_cwd;
    int calls = 0;
    options_.window.visible = false;
    options_.second_instance = [&](std::vector<std::string> args, std::string dir) {
        ++calls;
        got_args = std::move(args);
        got_cwd = std::move(dir);
        app_->show();
        app_->focus();
    };
    const int status = run({"ui_gui_test", "--background"}, [&] {
        EXPECT_EQ(app_->arguments(), (std::vector<std::string>{"ui_gui_test", "--background"}));
        ASSERT_TRUE(window() != nullptr);
        EXPECT_FALSE(app_->is_visible());

        gchar* argv[] = {const_cast<gchar*>(second), const_cast<gchar*>("--background"),
                         const_cast<gchar*>("two words"), nullptr};
        GPid pid = 0;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_async(cwd.c_str(), argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid, &error))
            << (error ? error->message : "");
        std::optional<int> wait_status;
        g_child_watch_add(
            pid, [](GPid, gint st, gpointer data) { *static_cast<std::optional<int>*>(data) = st; },
            &wait_status);
        const bool exited = pump_until([&] { return wait_status.has_value(); });
        if (!exited)
            kill(pid, SIGKILL);
        ASSERT_TRUE(exited) << "the second launch did not exit";
        EXPECT_TRUE(g_spawn_check_wait_status(*wait_status, nullptr))
            << "wait status " << *wait_status;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got_args, (std::vector<std::string>{second, "--background", "two words"}));
        EXPECT_EQ(got_cwd, cwd);
        EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
        EXPECT_TRUE(app_->is_visible());
    });
    EXPECT_EQ(status, 0);
    rmdir(cwd.c_str());
}

// A refused close hides the window and keeps the application; an allowed close ends it.
TEST_F(WindowTest, RefusedCloseHidesWindow) {
    bool allow = false;
    int asked = 0;
    options_.allow_close = [&] {
        ++asked;
        return allow;
    };
    const int status = run(
        {"ui_gui_test"},
        [&] {
            ASSERT_TRUE(pump_until(
                [&] { return window() && gtk_widget_get_mapped(GTK_WIDGET(window())); }));
            gtk_window_close(window());
            EXPECT_TRUE(pump_until([&] { return !app_->is_visible(); }));
            EXPECT_EQ(asked, 1);
            ASSERT_NE(window(), nullptr);

            app_->show();
            ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
            allow = true;
            gtk_window_close(window());  // the application ends with its only window
        },
        /*quit_after=*/false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(app_->native_window(), nullptr);
}

// The page enables, queries and disables launch at login; the entry starts this executable with
// "--background", quoted by the Desktop Entry rules.
TEST_F(WindowTest, AutostartEnableQueryDisable) {
    const int status = run({"ui_gui_test"}, [&] {
        ASSERT_TRUE(wait_for_report("ready"));
        app_->emit("test:autostart", "{}");
        ASSERT_TRUE(wait_for_report("autostart"));
        EXPECT_EQ(
            *reports_.get("autostart"),
            "{\"before\":{\"ok\":true,\"value\":false},\"enable\":{\"ok\":true,\"value\":null},"
            "\"afterEnable\":{\"ok\":true,\"value\":true},\"disable\":{\"ok\":true,\"value\":null},"
            "\"afterDisable\":{\"ok\":true,\"value\":false}}");
        gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
        const auto exec = node::ui::desktop_exec_line({exe, "--background"});
        g_free(exe);
        ASSERT_TRUE(exec.ok());
        std::lock_guard lock(entry_mutex_);
        EXPECT_NE(entry_text_.find("\nExec=" + node::ui::desktop_escape_value(*exec) + "\n"),
                  std::string::npos)
            << entry_text_;
    });
    EXPECT_EQ(status, 0);
}

// Records the address of each navigation a web view asks a decision for.
gboolean record_navigation(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
    if (n < 3 || g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(decision);
    static_cast<std::vector<std::string>*>(data)->emplace_back(
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return TRUE;
}

// The page cannot leave our origin nor open windows; the bridge keeps working for it.
TEST_F(WindowTest, NavigationAwayAndNewWindowsRefused) {
    std::vector<std::string> asked;      // every navigation decision asked for
    std::vector<std::string> passed_on;  // those the window left undecided, i.e. let through
    guint signal = 0;
    gulong hook = 0;
    const int status = run({"ui_gui_test"}, [&] {
        // The signal exists once the web view's class does, which the window has made by now.
        signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        ASSERT_NE(signal, 0u);
        hook = g_signal_add_emission_hook(signal, 0, record_navigation, &asked, nullptr);
        // Connected after the window's own handler, this one runs only for decisions it left open.
        auto* view = WEBKIT_WEB_VIEW(app_->native_web_view());
        g_signal_connect(
            view, "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType type,
                           gpointer data) -> gboolean {
                if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                    static_cast<std::vector<std::string>*>(data)->emplace_back("let through");
                }
                return FALSE;
            }),
            &passed_on);

        ASSERT_TRUE(wait_for_report("ready"));
        passed_on.clear();
        app_->emit("test:escape", "{}");
        ASSERT_TRUE(wait_for_report("escape"));
        EXPECT_EQ(*reports_.get("escape"), "{\"opened\":false}");
        ASSERT_TRUE(pump_until(
            [&] { return std::find(asked.begin(), asked.end(), "about:blank") != asked.end(); }));
        EXPECT_TRUE(passed_on.empty()) << "the navigation to about:blank was let through";

        // Asked after the decision, the page still answers.
        app_->emit("test:sync", "{}");
        ASSERT_TRUE(pump_until([&] {
            return reports_.get("synced").has_value() ||
                   !node::ui::is_own_page_uri(webkit_web_view_get_uri(view));
        }));
        EXPECT_STREQ(webkit_web_view_get_uri(view), "quorvane-node://app/index.html");
        EXPECT_EQ(reports_.count("synced"), 1);
        GList* windows = gtk_application_get_windows(gtk_window_get_application(window()));
        EXPECT_EQ(g_list_length(windows), 1u);
    });
    if (hook != 0)
        g_signal_remove_emission_hook(signal, hook);
    EXPECT_EQ(status, 0);
}

// A hidden window's page hears only the last "test:state" (a whole state) in place of a row of
// them, at its place among the other events, which all arrive in order; it hears them once the
// window is shown, once the page turns to the host, or once they reach their limit, and so ends
// where a shown page would be.
TEST_F(WindowTest, HiddenWindowGetsLastStateAndEveryOtherEventWhenShown) {
    options_.whole_state = [](std::string_view name, std::string_view json) {
        return name == "test:state" && json.find("sticky") == std::string_view::npos;
    };
    const int status = run({"ui_gui_test"}, [&] {
        ASSERT_TRUE(wait_for_report("ready"));
        auto* view = WEBKIT_WEB_VIEW(app_->native_web_view());
        // Runs a script once every posted event has gone through the window layer.
        const auto settled = [&](const std::string& script) {
            return evaluate_settled(view, script).value_or("no answer");
        };
        const auto seen = [&] { return settled("JSON.stringify(window.heldSeen)"); };
        const auto emit_all = [&](std::vector<std::pair<std::string, int>> events) {
            std::thread([&] {
                for (const auto& [name, n] : events) {
                    app_->emit(
                        name, "{\"n\":" + std::to_string(n) + (n == 3 ? ",\"sticky\":true}" : "}"));
                }
            }).join();
        };

        app_->hide();
        ASSERT_TRUE(pump_until([&] { return !app_->is_visible(); }));
        emit_all({{"test:state", 1},
                  {"test:news", 1},
                  {"test:state", 2},
                  {"test:state", 3},  // "sticky": more than a state, it stays
                  {"test:news", 2},
                  {"test:state", 4},
                  {"test:state", 5}});
        EXPECT_EQ(seen(), "[]");
        app_->show();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
        const std::string after_show =
            R"([["test:news",1],["test:state",3],["test:news",2],["test:state",5]])";
        EXPECT_EQ(seen(), after_show);

        // A page that calls the host while hidden hears what was held before the call runs.
        app_->hide();
        ASSERT_TRUE(pump_until([&] { return !app_->is_visible(); }));
        emit_all({{"test:state", 6}, {"test:state", 7}});
        EXPECT_EQ(seen(), after_show);
        EXPECT_EQ(settled("window.nodeHost.invoke('echo', {}), 'called'"), "called");
        const std::string after_call =
            after_show.substr(0, after_show.size() - 1) + R"(,["test:state",7]])";
        EXPECT_TRUE(pump_until([&] { return seen() != after_show; }));
        EXPECT_EQ(seen(), after_call);

        // A long hidden run: the news reach the page at the limit, and none is lost.
        const int limit = static_cast<int>(node::ui::HoldLimits{}.events);
        std::vector<std::pair<std::string, int>> news;
        for (int n = 0; n < limit + 44; ++n)
            news.emplace_back("test:news", 1000 + n);
        emit_all(news);
        EXPECT_EQ(settled("String(window.heldSeen.length)"), std::to_string(5 + limit));
        app_->show();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
        std::string all = after_call.substr(0, after_call.size() - 1);
        for (const auto& [name, n] : news)
            all += R"(,[")" + name + R"(",)" + std::to_string(n) + "]";
        EXPECT_EQ(seen(), all + "]");
    });
    EXPECT_EQ(status, 0);
}

// A reloaded page is told the newest whole state of each name that its predecessor was told,
// before the events held for it; every event comes with the time it was emitted at, not the time
// it reached the page.
TEST_F(WindowTest, ReloadedPageHearsTheNewestStatesFirstWithTheirEmissionTimes) {
    options_.whole_state = [](std::string_view name, std::string_view) {
        return name == "test:state";
    };
    std::atomic<std::int64_t> clock{0};
    options_.event_clock = [&clock] { return clock += 1000; };
    const int status = run({"ui_gui_test"}, [&] {
        ASSERT_TRUE(wait_for_report("ready"));
        auto* view = WEBKIT_WEB_VIEW(app_->native_web_view());
        const auto seen = [&] {
            return evaluate_settled(view, "JSON.stringify([window.heldSeen, window.heldTimes])")
                .value_or("no answer");
        };
        app_->emit("test:state", R"({"n":1})");
        app_->emit("test:news", R"({"n":1})");
        app_->emit("test:state", R"({"n":2})");
        EXPECT_TRUE(pump_until([&] {
            return seen() ==
                   R"([[["test:state",1],["test:news",1],["test:state",2]],[1000,2000,3000]])";
        })) << seen();

        app_->hide();
        ASSERT_TRUE(pump_until([&] { return !app_->is_visible(); }));
        app_->emit("test:news", R"({"n":2})");
        webkit_web_view_reload(view);
        ASSERT_TRUE(pump_until([&] { return reports_.count("ready") == 2; }));
        app_->emit("test:news", R"({"n":3})");
        app_->show();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
        EXPECT_TRUE(pump_until([&] {
            return seen() ==
                   R"([[["test:state",2],["test:news",2],["test:news",3]],[3000,4000,5000]])";
        })) << seen();
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
