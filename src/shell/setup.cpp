#include "shell/detail/setup.hpp"

#include "config/preferences.hpp"
#include "rt/runtime.hpp"
#include "shell/detail/node_control.hpp"

#include <algorithm>

namespace node::shell {

namespace json = core::json;

boost::asio::awaitable<void> background_start(std::shared_ptr<const Shell> shell,
                                              std::string relay_url, std::string device_name,
                                              std::vector<std::string> models) {
    // start_node() saves the name it is given, so this default also becomes the stored device
    // name.
    if (device_name.empty())
        device_name = std::string(default_device_name);
    // The URL arrives there as an engaged optional, so start_node() uses it as given, even when
    // empty.
    const core::Status started =
        co_await start_node(shell, std::move(relay_url), std::move(device_name), std::move(models));
    if (!started)
        emit(*shell, "node:log",
             json::Object{{"level", "error"}, {"message", started.error().message()}});
}

void setup_hook(const std::shared_ptr<const Shell>& shell) {
    const auto& args = shell->arguments;
    if (std::find(args.begin(), args.end(), background_argument) == args.end())
        return;
    if (shell->window != nullptr)
        shell->window->hide();
    config::NodePreferences prefs = config::load_preferences(shell->dirs);
    if (prefs.launchAtLogin && prefs.resumeVistrelProjects) {
        // The task can outlive this call, so it takes the shell pointer and the strings by value.
        rt::spawn(shell->executor,
                  background_start(shell, std::move(prefs.relayUrl), std::move(prefs.deviceName),
                                   std::move(prefs.models)),
                  "background start");
    }
}

bool allow_close(const Shell& shell) {
    return !shell.state->node.running();
}

void second_instance_handler(const Shell& shell) {
    if (shell.window == nullptr)
        return;
    shell.window->show();
    shell.window->focus();
}

}  // namespace node::shell
