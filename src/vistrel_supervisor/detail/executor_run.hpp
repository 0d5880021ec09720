#pragma once
// One executor run: the downloaded companion executor started once as a child process, its output
// passed to the console while it runs, its end turned into success or one failure text. The
// supervisor calls it while it holds the device work gate's permit; the run has no time-out and is
// never interrupted, so the permit is held until the executor exits.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "proc/command.hpp"
#include "quorvane/engine_environment.hpp"
#include "run_context/app_handle.hpp"
#include "vistrel/credentials.hpp"

namespace node::vistrel_supervisor {

inline constexpr std::string_view work_folder_name = "vistrel-work";
inline constexpr std::string_view workdir_variable = "VISTREL_EXECUTOR_WORKDIR";
inline constexpr std::string_view engine_variable = "QUOR_VANE_BIN";

// The folder holding the credential file (or "."), joined with "vistrel-work".
std::filesystem::path work_folder_for(const std::filesystem::path& credential_file);

// The executor's command line, environment additions, working folder and streams for run `index`.
// Paths given to the executor are absolute, because it runs in the work folder.
proc::Command executor_command(const std::filesystem::path& executable,
                               const std::filesystem::path& credential_file,
                               const std::filesystem::path& work_folder, const std::string& engine,
                               std::size_t index, const std::string& version);

// "Vistrel executor exited with {code}", "... with a signal", or success.
core::Status exit_outcome(int wait_status);

// Takes the run index from `launch_counter` (used up by every attempt), prepares the work folder,
// starts the executor, telling it where the engine of `engine_env` is, and waits for it and both
// its readers.
boost::asio::awaitable<core::Status> run_companion_cycle(
    run_context::App app, quorvane::EngineEnvironment engine_env,
    std::atomic<std::size_t>& launch_counter, std::filesystem::path credential_file,
    vistrel::ExecutorCredentials creds, std::filesystem::path executable, std::string version);

}  // namespace node::vistrel_supervisor
