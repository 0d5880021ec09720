#pragma once
// Running a child to its end on the calling thread, for the few places where no runtime exists
// yet: the start-up checks run their dialogs and system tools before anything else of the node.
// Everywhere else the watched Child and collect() are the way to run a program.

#include "core/error.hpp"
#include "proc/command.hpp"
#include "proc/detail/output.hpp"

namespace node::proc {

// Starts `command`, reads its piped standard output and standard error side by side until both
// end, and waits for it, blocking the calling thread throughout. A start failure is the error; a
// non-zero status is not an error here. A stream that is not piped reads empty.
core::Result<Output> run_blocking(const Command& command);

}  // namespace node::proc
