#pragma once
// What to start: a program with an argument vector (never a shell string), extra environment
// variables, a working folder and what each standard stream is connected to.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace node::proc {

enum class Stdio {
    null,     // the null device
    pipe,     // a pipe the node reads or writes
    inherit,  // the node's own stream
};

struct Command {
    // A path, or a bare name (no "/") looked up along PATH: the PATH of the child's environment,
    // that is the node's unless `env` sets it. A relative path with a "/" is taken relative to
    // `cwd` when that is set.
    std::string program;
    std::vector<std::string> args;  // after the program name
    // Added to the node's environment; a name given here replaces the node's value.
    std::vector<std::pair<std::string, std::string>> env;
    // Names left out of the environment the child inherits from the node (a name also given in
    // `env` still gets that value).
    std::vector<std::string> env_remove;
    std::optional<std::filesystem::path> cwd;
    Stdio stdin_mode = Stdio::null;
    Stdio stdout_mode = Stdio::pipe;
    Stdio stderr_mode = Stdio::pipe;
    // The child leads a process group of its own and `kill` signals the whole group, so that
    // grandchildren holding its pipes die with it.
    bool own_process_group = false;
    // Kill (SIGKILL) the child when its handle goes away before it has been reaped. Off by
    // default: a dropped child lives on and is reaped in the background.
    bool kill_on_drop = false;

    Command() = default;
    Command(std::string program_, std::vector<std::string> args_)
        : program(std::move(program_)), args(std::move(args_)) {}
};

}  // namespace node::proc
