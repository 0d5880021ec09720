#pragma once
// Which executable is the engine, and one engine subcommand run to completion.
//
// The lookup is repeated in full for every run, so an engine that is installed, moved or removed
// while the node runs is picked up by the next run:
//   1. QUORVANE_BIN, trimmed, when set, valid UTF-8 and not blank (whether or not a file is there);
//   2. the first existing regular file among the fixed install places (links followed, the execute
//      permission not looked at; a folder of that name is skipped);
//   3. what "/usr/bin/which quor.vane" prints (status 0 and a non-blank trimmed output, taken
//      whole), then the last line the login shell prints for "command -v quor.vane" (status 0)
//      that is an absolute path to a regular file this user may execute;
//   4. the bare name "quor.vane", found along PATH when it is started.
//
// Every run gets its standard input from the null device: nothing the engine does may wait on
// the node's own input.

#include "core/error.hpp"
#include "proc/collect.hpp"
#include "quorvane/engine_environment.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::quorvane {

// The engine's file name, used in the fixed places, the searches and as the last resort.
inline constexpr std::string_view engine_file_name = "quor.vane";

// Collected output of one engine run: the exit status and the raw bytes of both streams.
using EngineOutput = proc::Output;

// Engine output as callers use it: decoded as UTF-8 with invalid sequences replaced, trimmed of
// white space at both ends.
std::string engine_text(std::string_view bytes);

std::optional<std::string> configured_quor_vane_binary(
    const EngineEnvironment& env = EngineEnvironment::from_process());

// The fixed install places, then the two below HOME when HOME is set (an empty HOME gives the
// relative paths ".local/bin/quor.vane" and "bin/quor.vane").
std::vector<std::string> common_quor_vane_paths(
    const EngineEnvironment& env = EngineEnvironment::from_process());

// Never fails.
boost::asio::awaitable<std::string> resolve_quor_vane_binary(
    EngineEnvironment env = EngineEnvironment::from_process());

// Resolves the engine and runs it with `args`; a start failure is the operating system's error,
// a non-zero status is not an error here.
boost::asio::awaitable<core::Result<EngineOutput>> quor_vane_output(
    std::vector<std::string> args, EngineEnvironment env = EngineEnvironment::from_process());

// True exactly when the engine started and exited with status 0; the output is not looked at.
boost::asio::awaitable<bool> command_supports(
    std::vector<std::string> args, EngineEnvironment env = EngineEnvironment::from_process());

}  // namespace node::quorvane
