#include "quorvane/locator.hpp"

#include "core/text.hpp"
#include "proc/command.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace asio = boost::asio;

namespace node::quorvane {

namespace {

// The search program's answer: the whole trimmed standard output when it started, exited with
// status 0 and printed something.
asio::awaitable<std::optional<std::string>> search(std::string program,
                                                   std::vector<std::string> args) {
    auto output = co_await proc::run_collect(proc::Command(std::move(program), std::move(args)));
    if (!output.ok() || !output->status.success())
        co_return std::nullopt;
    std::string path = engine_text(output->out);
    if (path.empty())
        co_return std::nullopt;
    co_return path;
}

// An answer line names the engine only when it is an absolute path to a regular file this user
// may execute: anything else the shell printed (a banner of its start-up files, a message of the
// day) is not a path to start.
bool is_executable_file(std::string_view line) {
    if (!line.starts_with('/'))
        return false;
    const std::string path(line);
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The login shell's answer: the last line of its standard output that names an executable file,
// when it started and exited with status 0. Start-up files may print before the answer (and, more
// rarely, after it), so the output is never taken whole.
asio::awaitable<std::optional<std::string>> login_shell_search(std::string shell,
                                                               std::vector<std::string> args) {
    auto output = co_await proc::run_collect(proc::Command(std::move(shell), std::move(args)));
    if (!output.ok() || !output->status.success())
        co_return std::nullopt;
    const std::string text = core::decode_utf8_lossy(output->out);
    std::optional<std::string> found;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = core::trim(std::string_view(text).substr(start, end - start));
        if (is_executable_file(line))
            found = std::string(line);
        start = end + 1;
    }
    co_return found;
}

// Built outside the coroutine: g++ 12 cannot copy a braced list into a coroutine frame.
std::vector<std::string> which_args() {
    return {std::string(engine_file_name)};
}
std::vector<std::string> shell_args() {
    return {"-lc", "command -v " + std::string(engine_file_name)};
}

}  // namespace

std::string engine_text(std::string_view bytes) {
    // The std::string is built in the same expression because the decoded text is a temporary that
    // ends with it.
    return std::string(core::trim(core::decode_utf8_lossy(bytes)));
}

std::optional<std::string> configured_quor_vane_binary(const EngineEnvironment& env) {
    if (!env.quorvane_bin || !core::is_valid_utf8(*env.quorvane_bin))
        return std::nullopt;
    std::string_view trimmed = core::trim(*env.quorvane_bin);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::string> common_quor_vane_paths(const EngineEnvironment& env) {
    std::vector<std::string> paths = env.system_paths;
    if (env.home) {
        std::filesystem::path home(*env.home);
        paths.push_back((home / ".local/bin" / engine_file_name).string());
        paths.push_back((home / "bin" / engine_file_name).string());
    }
    return paths;
}

asio::awaitable<std::string> resolve_quor_vane_binary(EngineEnvironment env) {
    if (auto configured = configured_quor_vane_binary(env))
        co_return *configured;
    for (const auto& path : common_quor_vane_paths(env)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            co_return path;
    }
    if (auto found = co_await search(env.which_program, which_args())) {
        co_return *found;
    }
    std::string shell =
        env.shell && core::is_valid_utf8(*env.shell) ? *env.shell : env.default_shell;
    if (auto found = co_await login_shell_search(shell, shell_args())) {
        co_return *found;
    }
    co_return std::string(engine_file_name);
}

asio::awaitable<core::Result<EngineOutput>> quor_vane_output(std::vector<std::string> args,
                                                             EngineEnvironment env) {
    std::string program = co_await resolve_quor_vane_binary(std::move(env));
    proc::Command command(std::move(program), std::move(args));
    command.stdin_mode = proc::Stdio::null;
    co_return co_await proc::run_collect(std::move(command));
}

asio::awaitable<bool> command_supports(std::vector<std::string> args, EngineEnvironment env) {
    auto output = co_await quor_vane_output(std::move(args), std::move(env));
    // ok() has to be tested first, since a run that never started has no status to read.
    co_return output.ok() && output->status.success();
}

}  // namespace node::quorvane
