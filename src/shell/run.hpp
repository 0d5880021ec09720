#pragma once
// The library entry of the desktop application.

namespace node::shell {

// Runs the start-up checks, builds the desktop shell with its services, managed state, set-up hook,
// command handler and window-event handler, unpacks the application context on a thread of its own
// and runs the shell's event loop on this (main) thread. Returns the process's exit status once the
// loop has ended; ends the process itself on a refused start-up (1) or a broken context (101).
int run();

}  // namespace node::shell
