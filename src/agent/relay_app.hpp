#pragma once
// What the relay side of a node run takes from the process beside the application handle: where the
// engine, the graph worker and the plug-ins are found, the sign-in service, the relay connection's
// test hooks, the machine probes and the live transcription registry. The shell fills the relay
// options once (`from_process`, then its own sign-in service and probes) and joins them to its
// application handle; tests fill them from temporary folders, a stand-in engine and fixed probes.
//
// The probes behind the hello's system record and the heartbeat's telemetry are functions held
// here, so that tests (and a build without the machine probes) can hand in fixed values.

#include "deviceauth/account_service.hpp"
#include "graph/context.hpp"
#include "net/resolve.hpp"
#include "plugins/options.hpp"
#include "protocol/node_records.hpp"
#include "quorvane/engine_environment.hpp"
#include "run_context/app_handle.hpp"
#include "run_context/live_sessions.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace node::rt {
class BlockingPool;
}

namespace node::agent {

// The two machine probes of the relay side. An empty one means the machine's own probe; tests
// hand in fixed answers.
struct MachineProbes {
    // The machine's description for the hello and every inventory answer.
    std::function<boost::asio::awaitable<protocol::AgentSystemInfo>()> system_info;
    // One fresh telemetry sample for a heartbeat ping.
    std::function<boost::asio::awaitable<protocol::AgentTelemetry>()> telemetry;
};

struct RelayOptions {
    // Where the engine is looked for and the system temporary folder of the engine driver.
    quorvane::EngineEnvironment engine_env;
    // The variables and temporary folder of graph runs and the graph worker probe, and what is
    // added to the worker's environment.
    graph::Environment graph_env;
    std::vector<std::pair<std::string, std::string>> graph_child_env;
    // Plug-in discovery and tool runs.
    plugins::PluginOptions plugin_options;
    // The account service that refreshes the saved sign-in.
    deviceauth::AccountService account_service;
    // A PEM CA trusted beside the built-in roots for the relay connection and graph transfers;
    // tests only, empty in the node.
    std::string extra_ca_pem;
    // The relay connection's host name lookup; tests only, empty (the system's resolver) in the
    // node.
    net::Lookup relay_lookup;
    // The probes behind the hello's system record and the heartbeat telemetry.
    MachineProbes probes;
    // Makes the live transcription registry of each connection. Empty: a registry that ignores
    // every live control message and audio frame (see run_context/live_sessions.hpp).
    run_context::LiveRegistryFactory live_sessions;

    // The process's own environment and temporary folder; no probes and no live registry yet
    // (the shell adds them).
    static RelayOptions from_process();
};

// The relay side's handle: the node run's application handle with the relay options.
struct RelayApp : run_context::AppHandle, RelayOptions {};

// Shared by the session loop, its connections and every task they start; read only once built.
using App = std::shared_ptr<const RelayApp>;

// The graph runner's view of the handle.
graph::GraphContext graph_context(const RelayApp& app, rt::BlockingPool& pool);

}  // namespace node::agent
