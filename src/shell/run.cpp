#include "shell/run.hpp"

#include "core/whole_file.hpp"
#include "linux_startup/prepare.hpp"
#include "rt/runtime.hpp"
#include "shell/detail/app_context.hpp"
#include "shell/detail/errc.hpp"
#include "shell/detail/setup.hpp"
#include "shell/detail/window_wiring.hpp"
#include "ui/application.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace node::shell {

namespace {

// The launch's own arguments, program name first, as the kernel holds them.
std::vector<std::string> process_arguments() {
    const std::string raw = core::read_whole_file("/proc/self/cmdline").value_or(std::string());
    std::vector<std::string> args;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t end = raw.find('\0', pos);
        args.push_back(raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    if (args.empty())
        args.emplace_back("quor.vane-node");
    return args;
}

[[noreturn]] void fatal_error(const std::string& message) {
    std::fprintf(stderr, "quor.vane node: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

int run() {
    linux_startup::prepare();

    auto shell = std::make_shared<Shell>();
    shell->dirs = config::AppDirs::from_process();

    // The builder: single instance with its second-launch handler, the URL opener and launch at
    // login (both part of the window layer), then the managed state, the set-up hook, the command
    // handler and the close rule.
    shell->state = std::make_shared<ManagedState>();
    ui::ApplicationOptions options = console_window_options(shell);
    options.autostart_args = {std::string(background_argument)};
    options.second_instance = [shell](std::vector<std::string>, std::string) {
        second_instance_handler(*shell);
    };

    auto context = unpack_on_context_thread(generate_context);
    if (!context) {
        if (context.error().kind() == Errc::context_thread_not_created)
            fatal_error(context.error().message());
        std::fprintf(stderr,
                     "quor.vane node: the generated application context failed during its "
                     "creation: %s\n",
                     context.error().message().c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    options.app_id = context->identifier;
    options.page = context->window.page;
    options.autostart_comment = context->description;
    options.window.title = context->product_name;
    options.window.width = context->window.width;
    options.window.height = context->window.height;
    options.window.min_width = context->window.min_width;
    options.window.min_height = context->window.min_height;
    options.window.max_width = context->window.max_width;

    std::vector<std::string> args = process_arguments();
    shell->arguments = args;
    // A launch at login creates the window hidden, so it never flashes up before the set-up hook
    // hides it.
    if (std::find(args.begin(), args.end(), background_argument) != args.end())
        options.window.visible = false;

    // The application goes away after the runtime (declared first, destroyed last), so no task
    // still running can emit into a window that is gone.
    ui::Application app(options);
    rt::Runtime runtime;
    attach_process(*shell, runtime, app);

    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = app.run(static_cast<int>(args.size()), argv.data());
    runtime.stop();
    if (status != 0)
        std::fprintf(stderr, "quor.vane node: error while running the application (status %d)\n",
                     status);
    return status;
}

}  // namespace node::shell
