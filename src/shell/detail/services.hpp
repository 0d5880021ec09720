#pragma once
// What a node run and the console commands need from the modules beside the shell: the relay
// session loop, the Vistrel supervisor, the executor credential inventory and the pairing command
// bodies. The shell fills these from the real modules (default_services); tests hand in stand-ins
// that record what they were given and finish when told.

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "rt/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace node::work_gate {
class DeviceWorkGate;
}

namespace node::shell {

// The relay session's configuration for one node run, made by node start.
struct RunConfig {
    std::string relay_url;  // exactly as chosen by the start, not normalised
    std::filesystem::path token_path;
    std::string device_name;
    std::string device_id;
    std::vector<std::string> models;
};

// The arguments of `pair_vistrel_project`, in the order the command reads them.
struct PairArguments {
    std::string baseUrl;
    std::string projectId;
    std::string projectTitle;
    std::string deviceName;
    core::json::Value capabilities;
};

// The stop signal of a node run: false at the start, true once a stop has been given.
using StopSignal = rt::WatchReceiver<bool>;

template <typename T>
using Async = boost::asio::awaitable<T>;
using Body = Async<core::Result<std::string>>;  // a command body's reply JSON or error text

struct NodeServices {
    // The relay session loop; ends after the stop signal turns true or when the sign-in is lost.
    std::function<Async<void>(RunConfig, work_gate::DeviceWorkGate, StopSignal)> run_agent;
    // The Vistrel executor supervisor; ends after the stop signal turns true.
    std::function<Async<void>(work_gate::DeviceWorkGate, StopSignal)> run_supervisor;
    // Brings the executor credential file in line with the saved preferences.
    std::function<core::Status()> refresh_credential_inventory;

    std::function<Body(std::string base_url)> vistrel_projects;
    std::function<Body(std::string base_url)> vistrel_pairings;
    std::function<Body(PairArguments)> pair_vistrel_project;
    std::function<Body(std::string pairing_id, std::string status)> set_vistrel_pairing_status;
    std::function<Body(std::string pairing_id)> unpair_vistrel_project;
    std::function<Body(std::string base_url)> refresh_vistrel_activity;

    // The supervisor's diagnostics, oldest first, and its restart request (clears the pause after
    // a failure, then asks for a restart).
    std::function<std::vector<std::string>()> vistrel_diagnostics;
    std::function<void()> restart_vistrel_executor;
};

struct Shell;

// The services of the real modules for `shell`.
NodeServices default_services(const Shell& shell);

}  // namespace node::shell
