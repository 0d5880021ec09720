#pragma once
// The start of a child process, shared by the watched Child and the blocking run: posix_spawn
// with the command's streams, environment, working folder and signal set-up. What happens once the
// child runs (a pidfd on an executor, or a plain blocking wait) is the caller's.

#include "core/error.hpp"
#include "proc/command.hpp"

#include <string>
#include <vector>

#include <sys/types.h>

namespace node::proc {

// A started child and the node's ends of the pipes that the command asked for (-1 for a stream
// that is not piped). The caller owns the descriptors and must reap the child.
struct SpawnedProcess {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// The child's environment: the node's own without the names of `env_remove` and of `env`, then
// the command's `env` entries.
std::vector<std::string> child_environment(const Command& command);

// Starts `command`. Fails with "not found" (kind Errc::program_not_found) when a bare name is not
// on PATH, with "argument {n} holds a NUL byte" (counted from 1 after the program), "environment
// variable {name} holds a NUL byte" and the like for a text that a C string cannot carry whole
// (nothing is started then), otherwise with the operating system's error text and code; no
// descriptor is left open then.
core::Result<SpawnedProcess> spawn_process(const Command& command);

// The operating system's text for an errno value, with that value (std::system_category) as its
// kind.
core::Error os_error(int err);

}  // namespace node::proc
