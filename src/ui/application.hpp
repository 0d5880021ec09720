#pragma once
// The desktop application: one GtkApplication (one running instance per user session, through
// D-Bus), one window showing the embedded page, the bridge between page and host, launch at login
// and the URL opener. No GTK types appear here; the node above sees this only as an EventSink and
// a WindowHandle.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/event_sink.hpp"
#include "core/window_handle.hpp"
#include "ui/assets.hpp"
#include "ui/detail/autostart.hpp"
#include "ui/reply.hpp"

namespace node::ui {

struct WindowOptions {
    std::string title = "quor.vane node";
    int width = 920;
    int height = 760;
    int min_width = 720;
    int min_height = 600;
    int max_width = 1280;  // no maximum height
    bool visible = true;   // shown at start, or created hidden
};

struct ApplicationOptions {
    std::string app_id = "com.quor.vane.node";
    WindowOptions window;
    const AssetTable* assets = nullptr;  // the page's files; must outlive the application
    std::string page = "index.html";

    // Page commands. `commands` is called through `runtime` when given (the node's runtime
    // thread), else on the window's thread. Names beginning "shell:" belong to this layer.
    CommandHandler commands;
    Poster runtime;

    // Asked on each close request of the window; false refuses the close and hides the window.
    // Empty: the window closes, and with it the application.
    std::function<bool()> allow_close;
    // A second launch handed over its arguments and working folder. Empty: show and focus.
    std::function<void(std::vector<std::string> args, std::string cwd)> second_instance;
    // Called once, on the window's thread, after the window exists and before the loop runs.
    std::function<void()> setup;

    // True for an event whose payload is the whole of a state, so that while the window is hidden
    // it takes the place of a held event of the same name. Empty: every event is kept.
    std::function<bool(std::string_view name, std::string_view json_text)> whole_state;

    // The time of an event's emission, in milliseconds since the Unix epoch; called on the
    // emitting thread. Empty: the system's clock.
    std::function<std::int64_t()> event_clock;

    // Launch at login starts the executable with these arguments.
    std::vector<std::string> autostart_args = {"--background"};
    std::string autostart_comment = "quor.vane node — a generation node for the quor.vane relay";
};

class Application final : public core::EventSink, public core::WindowHandle {
public:
    explicit Application(ApplicationOptions options);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the application on this (main) thread until it ends, and returns the exit status. When
    // another instance already runs in the session, hands this launch's arguments and working
    // folder over to it and returns its status (0) at once. `argv` reaches the page layer whole:
    // neither GLib nor GTK takes options out of it.
    int run(int argc, char** argv);

    // The arguments of this process's own launch, program name first; empty before run().
    const std::vector<std::string>& arguments() const;

    // Ends the loop of run(); window thread only.
    void quit();

    // core::EventSink: any thread.
    void emit(std::string_view name, std::string json_text) override;

    // core::WindowHandle: window thread; no-ops before the window exists.
    void show() override;
    void hide() override;
    void focus() override;
    bool is_visible() const override;

    const Autostart& autostart() const;

    // Opens an https address in the default browser; `done` receives the outcome on the window
    // thread. Other addresses fail at once.
    void open_url(std::string url, std::function<void(core::Status)> done);

    // The GtkWindow and the WebKitWebView, for the platform code that needs them (and window
    // tests); nullptr before the window exists.
    void* native_window() const;
    void* native_web_view() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace node::ui
