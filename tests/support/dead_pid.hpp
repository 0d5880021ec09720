#pragma once
// A process id that names no running process: that of a child which ended at once and was reaped.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace node::testing {

inline pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace node::testing
