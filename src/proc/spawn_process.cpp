#include "proc/detail/spawn_process.hpp"

#include "proc/detail/program_path.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace node::proc {

namespace {

std::optional<std::string> find_path_value(const std::vector<std::string>& env) {
    std::optional<std::string> path;
    for (const auto& entry : env) {
        if (entry.rfind("PATH=", 0) == 0)
            path = entry.substr(5);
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
        if (fd >= 0)
            ::close(fd);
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
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return os_error(errno);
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

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Every text of the command reaches the child as a C string, which ends at its first NUL: a text
// holding one would start the program with a shortened argument (a prompt cut in two, an option's
// value lost). Such a command is refused as a whole, before anything is started.
core::Status check_texts(const Command& command) {
    if (holds_nul(command.program))
        return core::Error("the program name holds a NUL byte");
    for (std::size_t i = 0; i < command.args.size(); ++i) {
        if (holds_nul(command.args[i])) {
            return core::Error("argument " + std::to_string(i + 1) + " holds a NUL byte");
        }
    }
    for (const auto& [name, value] : command.env) {
        if (holds_nul(name))
            return core::Error("an environment variable name holds a NUL byte");
        if (holds_nul(value)) {
            return core::Error("environment variable " + name + " holds a NUL byte");
        }
    }
    if (command.cwd && holds_nul(command.cwd->native())) {
        return core::Error("the working folder holds a NUL byte");
    }
    return {};
}

}  // namespace

core::Error os_error(int err) {
    return core::Error(std::error_code(err, std::system_category()));
}

std::vector<std::string> child_environment(const Command& command) {
    std::map<std::string, std::string, std::less<>> added(command.env.begin(), command.env.end());
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        if (added.find(name) != added.end())
            continue;
        if (std::find(command.env_remove.begin(), command.env_remove.end(), name) !=
            command.env_remove.end())
            continue;
        out.emplace_back(entry);
    }
    for (const auto& [name, value] : command.env)
        out.push_back(name + "=" + value);
    return out;
}

core::Result<SpawnedProcess> spawn_process(const Command& command) {
    NODE_CHECK(check_texts(command));
    std::vector<std::string> env = child_environment(command);
    NODE_TRY(std::string path, find_program(command.program, find_path_value(env)));

    PipePair in, out, err;
    if (command.stdin_mode == Stdio::pipe)
        NODE_CHECK(open_pipe(in));
    if (command.stdout_mode == Stdio::pipe)
        NODE_CHECK(open_pipe(out));
    if (command.stderr_mode == Stdio::pipe)
        NODE_CHECK(open_pipe(err));

    SpawnActions actions;
    int rc = connect_stream(actions.get(), 0, command.stdin_mode, in.read.fd);
    if (rc == 0)
        rc = connect_stream(actions.get(), 1, command.stdout_mode, out.write.fd);
    if (rc == 0)
        rc = connect_stream(actions.get(), 2, command.stderr_mode, err.write.fd);
    if (rc == 0 && command.cwd) {
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.cwd->c_str());
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing of the node beyond the three standard streams reaches the child: not the relay
    // socket, not a descriptor some library opened without close-on-exec.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#else
    // Without closefrom in posix_spawn the node relies on opening every pipe and socket with
    // close-on-exec (its own pipes above, Asio's sockets, descriptors and reactor).
#endif
    if (rc != 0)
        return os_error(rc);

    SpawnAttributes attributes;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.own_process_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(attributes.get(), flags);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(),
                       envp.data());
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (rc != 0)
        return os_error(rc);

    SpawnedProcess spawned;
    spawned.pid = pid;
    spawned.stdin_fd = in.write.release();
    spawned.stdout_fd = out.read.release();
    spawned.stderr_fd = err.read.release();
    return spawned;
}

}  // namespace node::proc
