#include "proc/run_blocking.hpp"

#include "proc/child.hpp"
#include "proc/detail/spawn_process.hpp"

#include <cerrno>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace node::proc {

namespace {

// Reads whichever of the two descriptors has bytes until both report their end. Both are read in
// one loop so that a child filling one pipe while the node waits on the other cannot stall.
core::Status drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[16384];
    for (;;) {
        int open = 0;
        for (const pollfd& p : fds)
            open += p.fd >= 0 ? 1 : 0;
        if (open == 0)
            return {};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            const core::Error failure = os_error(errno);
            for (pollfd& p : fds) {
                if (p.fd >= 0)
                    ::close(p.fd);
                p.fd = -1;
            }
            return failure;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
}

}  // namespace

core::Result<Output> run_blocking(const Command& command) {
    ignore_sigpipe();
    Command piped = command;
    // Standard input is never the node's own: a child must not wait on a terminal here either.
    if (piped.stdin_mode == Stdio::pipe)
        piped.stdin_mode = Stdio::null;
    NODE_TRY(SpawnedProcess spawned, spawn_process(piped));

    std::string out;
    std::string err;
    const core::Status read = drain_pipes(spawned.stdout_fd, spawned.stderr_fd, out, err);

    int raw = 0;
    while (::waitpid(spawned.pid, &raw, 0) < 0) {
        if (errno != EINTR)
            return os_error(errno);
    }
    if (!read)
        return read.error();
    return Output{ExitStatus(raw), std::move(out), std::move(err)};
}

}  // namespace node::proc
