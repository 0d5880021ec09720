/*
 * Runs a test's body inside a real window's main loop: the set-up hook queues it, the loop calls
 * it once, and the application quits when it returns.
 */
#include "console_window.hpp"

#include <glib.h>

#include <string>

#include "rt/runtime.hpp"
#include "shell/detail/window_wiring.hpp"

namespace node::shell::testing {

int run_console_window(const std::shared_ptr<Shell>& shell,
                       const std::function<void(ui::Application&)>& body,
                       std::function<std::int64_t()> event_clock) {
    // Declared before the options because the hook keeps a reference to it; it is filled in only
    // once `app` exists, before the loop starts.
    std::function<void()> after_setup;
    ui::ApplicationOptions options = console_window_options(shell);
    // The test's body runs once the executable's own set-up hook has run.
    options.setup = [setup = options.setup, &after_setup] {
        setup();
        // Queued rather than called, so the body starts from the loop after the hook has returned.
        g_idle_add(
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &after_setup);
    };
    options.app_id = "com.quor.vane.node";
    if (event_clock)
        options.event_clock = std::move(event_clock);

    ui::Application app(options);
    rt::Runtime runtime;
    attach_process(*shell, runtime, app);

    after_setup = [&] {
        body(app);
        app.quit();
    };
    char name[] = "node_window_e2e_test";
    char* argv[] = {name, nullptr};
    const int status = app.run(1, argv);
    runtime.stop();
    return status;
}

}  // namespace node::shell::testing
