/*
 * Runs a system tool to its end and folds a failed start, an unsuccessful exit and blank output
 * into one empty optional, so callers have a single kind of absence to handle.
 */
#include "hardware/detail/command_output.hpp"

#include "core/text.hpp"
#include "proc/collect.hpp"
#include "proc/command.hpp"

#include <utility>

namespace asio = boost::asio;

namespace node::hardware {

namespace {

// Built outside the coroutine: g++ 12 cannot copy a braced list into a coroutine frame.
proc::Command tool_command(std::string program, std::vector<std::string> args,
                           const ProbeRoots& roots) {
    proc::Command command(std::move(program), std::move(args));
    command.stdin_mode = proc::Stdio::null;
    if (roots.tool_path)
        command.env.emplace_back("PATH", *roots.tool_path);
    return command;
}

}  // namespace

asio::awaitable<std::optional<std::string>> command_output(std::string program,
                                                           std::vector<std::string> args,
                                                           ProbeRoots roots) {
    auto output =
        co_await proc::run_collect(tool_command(std::move(program), std::move(args), roots));
    // The result is tested first, since there is a status to read just when the run itself
    // succeeded.
    if (!output.ok() || !output->status.success())
        co_return std::nullopt;
    // Copied into a string within this statement, because the trimmed view would not outlive the
    // decoded temporary.
    std::string text(core::trim(core::decode_utf8_lossy(output->out)));
    if (text.empty())
        co_return std::nullopt;
    co_return text;
}

}  // namespace node::hardware
