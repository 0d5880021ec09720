#pragma once
// How the console window and the node's shell are joined, in one place for the executable and for
// the window tests that run the page as the executable does.

#include <memory>

#include "rt/runtime.hpp"
#include "shell/detail/shell.hpp"
#include "ui/application.hpp"

namespace node::shell {

// The window options that join the console page to the node: the command table, the close rule,
// the set-up hook (with the work gate's reports to the page beside it), the whole-state rule for
// the events a hidden window holds and a reloaded page is told again, and the embedded page. The
// caller adds what belongs to its launch (identifier, window geometry, second-launch handler).
ui::ApplicationOptions console_window_options(const std::shared_ptr<const Shell>& handle);

// Hands the shell what a node run needs from the process: the runtime's executor and blocking
// pool, the window as event sink and window handle, and the default services. The window and the
// runtime must outlive every use of the shell.
void attach_process(Shell& shell, rt::Runtime& runtime, ui::Application& app);

}  // namespace node::shell
