#pragma once
// The set-up hook, the launch-at-login start, the window's close rule and the second-launch
// handler of the desktop shell.

#include "shell/detail/shell.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace node::shell {

inline constexpr std::string_view background_argument = "--background";
inline constexpr std::string_view default_device_name = "quor.vane node";

// Called once after the shell is built, before its loop runs. Without "--background" among the
// launch arguments it does nothing; with it the window is hidden and, when both `launchAtLogin`
// and `resumeVistrelProjects` are saved as true, the node is started in the background.
void setup_hook(const std::shared_ptr<const Shell>& shell);

// The launch-at-login start: the saved device name (or "quor.vane node"), relay URL and models;
// a failure becomes one "node:log" error event.
boost::asio::awaitable<void> background_start(std::shared_ptr<const Shell> shell,
                                              std::string relay_url, std::string device_name,
                                              std::vector<std::string> models);

// The close rule: false (keep the window, hidden) while a node run exists, true otherwise.
bool allow_close(const Shell& shell);

// A second launch: show the window and give it the focus; its arguments are ignored.
void second_instance_handler(const Shell& shell);

}  // namespace node::shell
