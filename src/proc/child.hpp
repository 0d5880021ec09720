#pragma once
// A running child process. Started with posix_spawn (nothing that is not async-signal-safe runs
// between fork and exec, which matters in a process that also runs GTK); its end is watched
// through a pidfd on the caller's executor, so no thread ever blocks in waitpid.
//
// Descriptors: the child gets its three standard streams and nothing else; every descriptor above
// 2 is closed in the child (posix_spawn_file_actions_addclosefrom_np), and the node's own pipe
// ends are close-on-exec besides. SIGPIPE is ignored in the node (a child that closes its stdin
// must not kill the node) and set back to the default in every child, with an empty signal mask.
//
// Lifetime: dropping a Child does not kill it (unless the command asked for `kill_on_drop`); a
// child not yet reaped is then reaped in the background on the same executor.

#include "core/error.hpp"
#include "proc/command.hpp"
#include "proc/exit_status.hpp"
#include "proc/pipe.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace node::proc {

// Ignores SIGPIPE for the whole node; the first spawn does it too. Idempotent.
void ignore_sigpipe();

class Child {
public:
    // Starts `command`. Fails with "not found" (kind Errc::program_not_found) when a bare name is
    // not on PATH, with "argument {n} holds a NUL byte" (or the like for the environment) before
    // anything starts when a text could not reach the child whole, otherwise with the operating
    // system's error text and code (for example "Permission denied", std::errc::permission_denied).
    static core::Result<Child> spawn(const boost::asio::any_io_executor& executor,
                                     const Command& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    int pid() const;

    // The node's ends of the streams set to Stdio::pipe; each can be taken once.
    std::optional<InputPipe> take_stdin();
    std::optional<OutputPipe> take_stdout();
    std::optional<OutputPipe> take_stderr();

    // Waits for the child to end and reaps it; later calls give the same status at once. One wait
    // at a time. Cancellable (it can lose a race); the child is not touched then.
    boost::asio::awaitable<core::Result<ExitStatus>> wait();
    // The status when the child has already ended (and reaps it), else none.
    std::optional<ExitStatus> try_wait();

    // SIGKILL to the child, or to its whole process group when it has one of its own. Does
    // nothing once the child has been reaped.
    core::Status kill();

private:
    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace node::proc
