#pragma once
// The console page in a real window, wired as the executable wires it, for the window tests of the
// whole node.

#include <cstdint>
#include <functional>
#include <memory>

#include "shell/detail/shell.hpp"
#include "ui/application.hpp"

namespace node::shell::testing {

// Runs the embedded console page in a window with the command table, the close rule, the set-up
// hook and the whole-state rule of the executable, and the node's runtime beside it (the shell's
// executor, pool, event sink, window and services are filled in here). `body` runs inside the
// window's loop once the set-up hook has run; the application ends when `body` returns. The
// result is the application's exit status. `event_clock`, when given, dates the node's events.
int run_console_window(const std::shared_ptr<Shell>& shell,
                       const std::function<void(ui::Application&)>& body,
                       std::function<std::int64_t()> event_clock = {});

}  // namespace node::shell::testing
