#include "shell/detail/window_wiring.hpp"

#include <string>

#include "embedded/console_page.hpp"
#include "rt/runtime.hpp"
#include "shell/detail/commands.hpp"
#include "shell/detail/console_events.hpp"
#include "shell/detail/setup.hpp"

namespace node::shell {

ui::ApplicationOptions console_window_options(const std::shared_ptr<const Shell>& handle) {
    ui::ApplicationOptions options;
    options.commands = [handle](std::string cmd, std::string args, ui::Reply reply) {
        if (!command_handler(handle, cmd, args, reply))
            reply.fail("unknown command " + cmd);
    };
    options.allow_close = [handle] { return allow_close(*handle); };
    options.setup = [handle] {
        rt::spawn(handle->executor, report_gate(handle), "gate reports");
        setup_hook(handle);
    };
    options.whole_state = is_whole_state_event;
    options.assets = &ui::embedded::console_page();
    return options;
}

void attach_process(Shell& shell, rt::Runtime& runtime, ui::Application& app) {
    shell.executor = runtime.executor();
    shell.pool = &runtime.blocking_pool();
    // The empty owner makes this a non-owning pointer: dropping it never deletes the window.
    shell.events = std::shared_ptr<core::EventSink>(std::shared_ptr<void>(), &app);
    shell.window = &app;
    // Comes last, so default_services receives a shell whose other fields are set.
    shell.services = default_services(shell);
}

}  // namespace node::shell
