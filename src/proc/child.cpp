#include "proc/child.hpp"

#include "proc/detail/spawn_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace asio = boost::asio;

namespace node::proc {

namespace {

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// One waitpid without blocking: the raw status when the child has ended, none while it runs.
core::Result<std::optional<int>> reap_now(pid_t pid) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return std::optional<int>(status);
        if (r == 0)
            return std::optional<int>();
        if (errno == EINTR)
            continue;
        return os_error(errno);
    }
}

// Waits on the pidfd until the child can be reaped. The pidfd is edge-triggered in the reactor, so
// the child's state is looked at before every wait: an exit that happened before the wait was
// queued is seen by waitpid instead.
asio::awaitable<core::Result<int>> wait_and_reap(pid_t pid, asio::posix::stream_descriptor& pidfd) {
    for (;;) {
        auto now = reap_now(pid);
        if (!now.ok())
            co_return std::move(now).error();
        if (*now)
            co_return **now;
        auto [ec] = co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return core::Error(ec.message());
    }
}

asio::awaitable<void> reap_in_background(pid_t pid, asio::posix::stream_descriptor pidfd) {
    (void)co_await wait_and_reap(pid, pidfd);
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

struct Child::Impl {
    Impl(const asio::any_io_executor& ex, pid_t pid_, int pidfd_)
        : executor(ex), pid(pid_), pidfd(ex, pidfd_) {}
    asio::any_io_executor executor;
    pid_t pid;
    asio::posix::stream_descriptor pidfd;
    std::optional<ExitStatus> status;
    bool own_group = false;
    bool kill_on_drop = false;
    std::optional<InputPipe> in;
    std::optional<OutputPipe> out;
    std::optional<OutputPipe> err;
};

core::Result<Child> Child::spawn(const asio::any_io_executor& executor, const Command& command) {
    ignore_sigpipe();
    NODE_TRY(SpawnedProcess spawned, spawn_process(command));
    const pid_t pid = spawned.pid;

    int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
        // Without a pidfd the end of the child cannot be watched without blocking; give it up
        // rather than leave a child nobody waits for.
        int e = errno;
        for (int fd : {spawned.stdin_fd, spawned.stdout_fd, spawned.stderr_fd}) {
            if (fd >= 0)
                ::close(fd);
        }
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return os_error(e);
    }

    auto impl = std::make_unique<Impl>(executor, pid, pidfd);
    impl->own_group = command.own_process_group;
    impl->kill_on_drop = command.kill_on_drop;
    if (spawned.stdin_fd >= 0)
        impl->in.emplace(executor, spawned.stdin_fd);
    if (spawned.stdout_fd >= 0)
        impl->out.emplace(executor, spawned.stdout_fd);
    if (spawned.stderr_fd >= 0)
        impl->err.emplace(executor, spawned.stderr_fd);
    return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child old(std::move(*this));
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Child::~Child() {
    if (!impl_ || impl_->status)
        return;
    if (impl_->kill_on_drop)
        (void)kill();
    if (try_wait())
        return;
    // Not killed: the child runs on, and is reaped whenever it ends.
    asio::co_spawn(impl_->executor, reap_in_background(impl_->pid, std::move(impl_->pidfd)),
                   asio::detached);
}

int Child::pid() const {
    return impl_->pid;
}

std::optional<InputPipe> Child::take_stdin() {
    return std::exchange(impl_->in, std::nullopt);
}
std::optional<OutputPipe> Child::take_stdout() {
    return std::exchange(impl_->out, std::nullopt);
}
std::optional<OutputPipe> Child::take_stderr() {
    return std::exchange(impl_->err, std::nullopt);
}

asio::awaitable<core::Result<ExitStatus>> Child::wait() {
    if (impl_->status)
        co_return *impl_->status;
    auto raw = co_await wait_and_reap(impl_->pid, impl_->pidfd);
    if (!raw.ok())
        co_return std::move(raw).error();
    impl_->status.emplace(*raw);
    co_return *impl_->status;
}

std::optional<ExitStatus> Child::try_wait() {
    if (impl_->status)
        return impl_->status;
    auto now = reap_now(impl_->pid);
    if (now.ok() && *now)
        impl_->status.emplace(**now);
    return impl_->status;
}

core::Status Child::kill() {
    if (impl_->status)
        return {};
    int rc = 0;
    if (impl_->own_group) {
        // The group id is the child's pid, held as long as the child is not reaped.
        rc = ::kill(-impl_->pid, SIGKILL);
        if (rc != 0 && errno == ESRCH)
            rc = ::kill(impl_->pid, SIGKILL);
    } else {
        rc = pidfd_send_signal(impl_->pidfd.native_handle(), SIGKILL);
    }
    if (rc != 0 && errno != ESRCH)
        return os_error(errno);
    return {};
}

}  // namespace node::proc
