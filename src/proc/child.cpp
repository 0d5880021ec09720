#include "proc/child.hpp"

#include "proc/program_path.hpp"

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

extern char** environ;

namespace asio = boost::asio;

namespace node::proc {

namespace {

core::Error os_error(int err) { return core::Error(std::system_category().message(err)); }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// One waitpid without blocking: the raw status when the child has ended, none while it runs.
core::Result<std::optional<int>> reap_now(pid_t pid) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return std::optional<int>(status);
        if (r == 0) return std::optional<int>();
        if (errno == EINTR) continue;
        return os_error(errno);
    }
}

// Waits on the pidfd until the child can be reaped. The pidfd is edge-triggered in the reactor, so
// the child's state is looked at before every wait: an exit that happened before the wait was
// queued is seen by waitpid instead.
asio::awaitable<core::Result<int>> wait_and_reap(pid_t pid, asio::posix::stream_descriptor& pidfd) {
    for (;;) {
        auto now = reap_now(pid);
        if (!now.ok()) co_return std::move(now).error();
        if (*now) co_return **now;
        auto [ec] = co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::as_tuple(asio::use_awaitable));
        if (ec) co_return core::Error(ec.message());
    }
}

asio::awaitable<void> reap_in_background(pid_t pid, asio::posix::stream_descriptor pidfd) {
    (void)co_await wait_and_reap(pid, pidfd);
}

// The child's environment: the node's, with the command's variables added or replaced.
std::vector<std::string> child_environment(const Command& command) {
    std::map<std::string, std::string, std::less<>> added(command.env.begin(), command.env.end());
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        if (added.find(name) != added.end()) continue;
        out.emplace_back(entry);
    }
    for (const auto& [name, value] : command.env) out.push_back(name + "=" + value);
    return out;
}

std::optional<std::string> find_path_value(const std::vector<std::string>& env) {
    std::optional<std::string> path;
    for (const auto& entry : env) {
        if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
    }
    return path;
}

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

struct PipePair {
    Fd read;
    Fd write;
};

core::Status open_pipe(PipePair& p) {
    int fds[2];
    // Close-on-exec: a child started by another thread at the same moment must not inherit it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
    p.read.fd = fds[0];
    p.write.fd = fds[1];
    return {};
}

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// Connects child stream `target` as `mode` says; `child_end` is the child's end of its pipe.
int connect_stream(posix_spawn_file_actions_t* actions, int target, Stdio mode, int child_end) {
    switch (mode) {
        case Stdio::null:
            return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                                      target == 0 ? O_RDONLY : O_WRONLY, 0);
        case Stdio::pipe:
            return ::posix_spawn_file_actions_adddup2(actions, child_end, target);
        case Stdio::inherit:
            return 0;
    }
    return EINVAL;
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

    std::vector<std::string> env = child_environment(command);
    NODE_TRY(std::string path, find_program(command.program, find_path_value(env)));

    PipePair in, out, err;
    if (command.stdin_mode == Stdio::pipe) NODE_CHECK(open_pipe(in));
    if (command.stdout_mode == Stdio::pipe) NODE_CHECK(open_pipe(out));
    if (command.stderr_mode == Stdio::pipe) NODE_CHECK(open_pipe(err));

    SpawnActions actions;
    int rc = connect_stream(actions.get(), 0, command.stdin_mode, in.read.fd);
    if (rc == 0) rc = connect_stream(actions.get(), 1, command.stdout_mode, out.write.fd);
    if (rc == 0) rc = connect_stream(actions.get(), 2, command.stderr_mode, err.write.fd);
    if (rc == 0 && command.cwd) {
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.cwd->c_str());
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing of the node beyond the three standard streams reaches the child: not the relay
    // socket, not a descriptor some library opened without close-on-exec.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#else
    // Without closefrom in posix_spawn the node relies on opening every pipe and socket with
    // close-on-exec (its own pipes above, Asio's sockets, descriptors and reactor).
#endif
    if (rc != 0) return os_error(rc);

    SpawnAttributes attributes;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(attributes.get(), flags);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(),
                       envp.data());
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (rc != 0) return os_error(rc);

    int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
        // Without a pidfd the end of the child cannot be watched without blocking; give it up
        // rather than leave a child nobody waits for.
        int e = errno;
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return os_error(e);
    }

    auto impl = std::make_unique<Impl>(executor, pid, pidfd);
    impl->own_group = command.own_process_group;
    impl->kill_on_drop = command.kill_on_drop;
    if (in.write.fd >= 0) impl->in.emplace(executor, in.write.release());
    if (out.read.fd >= 0) impl->out.emplace(executor, out.read.release());
    if (err.read.fd >= 0) impl->err.emplace(executor, err.read.release());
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
    if (!impl_ || impl_->status) return;
    if (impl_->kill_on_drop) (void)kill();
    if (try_wait()) return;
    // Not killed: the child runs on, and is reaped whenever it ends.
    asio::co_spawn(impl_->executor, reap_in_background(impl_->pid, std::move(impl_->pidfd)),
                   asio::detached);
}

int Child::pid() const { return impl_->pid; }

std::optional<InputPipe> Child::take_stdin() { return std::exchange(impl_->in, std::nullopt); }
std::optional<OutputPipe> Child::take_stdout() { return std::exchange(impl_->out, std::nullopt); }
std::optional<OutputPipe> Child::take_stderr() { return std::exchange(impl_->err, std::nullopt); }

asio::awaitable<core::Result<ExitStatus>> Child::wait() {
    if (impl_->status) co_return *impl_->status;
    auto raw = co_await wait_and_reap(impl_->pid, impl_->pidfd);
    if (!raw.ok()) co_return std::move(raw).error();
    impl_->status.emplace(*raw);
    co_return *impl_->status;
}

std::optional<ExitStatus> Child::try_wait() {
    if (impl_->status) return impl_->status;
    auto now = reap_now(impl_->pid);
    if (now.ok() && *now) impl_->status.emplace(**now);
    return impl_->status;
}

core::Status Child::kill() {
    if (impl_->status) return {};
    int rc = 0;
    if (impl_->own_group) {
        // The group id is the child's pid, held as long as the child is not reaped.
        rc = ::kill(-impl_->pid, SIGKILL);
        if (rc != 0 && errno == ESRCH) rc = ::kill(impl_->pid, SIGKILL);
    } else {
        rc = pidfd_send_signal(impl_->pidfd.native_handle(), SIGKILL);
    }
    if (rc != 0 && errno != ESRCH) return os_error(errno);
    return {};
}

}  // namespace node::proc
