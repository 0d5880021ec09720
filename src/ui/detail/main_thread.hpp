#pragma once
// Carrying work onto the window's thread.

#include <functional>

namespace node::ui {

// Runs `task` on the thread of GLib's default main context (the window's thread), from its loop,
// in the order of posting. Safe from any thread.
//
// This is an idle source attached to the context rather than g_main_context_invoke(): invoke runs
// the task at once on the calling thread whenever it can acquire the default context, which a
// runtime thread can do while the main thread sits between two iterations, and then GTK would be
// touched off its thread.
void post_to_main(std::function<void()> task);

}  // namespace node::ui
