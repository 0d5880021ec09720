#pragma once
// Node start and stop, and the console's controls over the device work gate. A node run is one
// relay session loop and one Vistrel supervisor working side by side in one runner task, under one
// stop signal.

#include "core/error.hpp"
#include "shell/detail/shell.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace node::shell {

inline constexpr std::string_view already_running_message = "node already running";
// The failure of a start that a stop overtook.
inline constexpr std::string_view stopped_message = "stopped";

// Starts a node run: a usable sign-in, no run yet, the preferences saved with the given values (no
// relay URL: the default relay endpoint), the credential inventory refreshed, then a fresh stop
// signal, `running` set, the gate resumed and the runner spawned. Fails with one error text and
// then leaves the state and the gate as they were; a stop that came while the start was on its way
// makes it fail with "stopped" before it creates the run, the gate left drained by that stop.
boost::asio::awaitable<core::Status> start_node(std::shared_ptr<const Shell> shell,
                                                std::optional<std::string> relay_url,
                                                std::string device_name,
                                                std::vector<std::string> models);

// Drains the gate, reports "Stopping after current work", waits for the gate's permit (work that
// holds it or waits ahead ends first), then gives the stop signal. The gate stays drained. A start
// in progress is told of the stop and ends without a run.
boost::asio::awaitable<void> stop_node(std::shared_ptr<const Shell> shell);

// Drains or resumes the gate and reports it; neither touches the node state nor waits.
void drain_node(const Shell& shell);
void resume_node(const Shell& shell);

// The runner of one run: both loops to their end, then `running` cleared and "stopped" reported.
boost::asio::awaitable<void> node_runner(std::shared_ptr<const Shell> shell, RunConfig config,
                                         StopSignal stop);

}  // namespace node::shell
