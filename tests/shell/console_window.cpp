#include "console_window.hpp"

#include <glib.h>

#include <string>

#include "embedded/console_page.hpp"
#include "rt/runtime.hpp"
#include "shell/commands.hpp"
#include "shell/console_events.hpp"
#include "shell/setup.hpp"

namespace node::shell::testing {

int run_console_window(const std::shared_ptr<Shell>& shell,
                       const std::function<void(ui::Application&)>& body) {
    std::shared_ptr<const Shell> handle = shell;
    std::function<void()> after_setup;
    ui::ApplicationOptions options;
    options.commands = [handle](std::string cmd, std::string args, ui::Reply reply) {
        if (!command_handler(handle, cmd, args, reply))
            reply.fail("unknown command " + cmd);
    };
    options.allow_close = [handle] { return allow_close(*handle); };
    options.whole_state = is_whole_state_event;
    options.setup = [handle, &after_setup] {
        setup_hook(handle);
        g_idle_add(
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &after_setup);
    };
    options.assets = &ui::embedded::console_page();
    options.app_id = "com.quor.vane.node";

    ui::Application app(options);
    rt::Runtime runtime;
    shell->executor = runtime.executor();
    shell->pool = &runtime.blocking_pool();
    shell->events = std::shared_ptr<core::EventSink>(std::shared_ptr<void>(), &app);
    shell->window = &app;
    shell->services = default_services(*shell);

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
