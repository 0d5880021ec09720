#pragma once
// The application handle: the one value below the shell that carries what every part of a node run
// takes from the process it runs in. The shell builds it once from the process (`from_process`);
// tests build it from temporary folders, a recording event sink, a stand-in engine and shortened
// waits, so no test touches the user's configuration, the real temporary folder or the display.
//
// Every console event of the relay session, the connection and the dispatcher goes out through
// `emit`. The probes behind the hello's system record and the heartbeat's telemetry are functions
// held here, so that tests (and a build without the machine probes) can hand in fixed values.

#include "config/paths.hpp"
#include "core/event_sink.hpp"
#include "core/json_value.hpp"
#include "deviceauth/account_service.hpp"
#include "graph/context.hpp"
#include "net/resolve.hpp"
#include "plugins/options.hpp"
#include "protocol/node_records.hpp"
#include "quorvane/engine_environment.hpp"
#include "rt/timings.hpp"
#include "run_context/live_sessions.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace node::rt {
class BlockingPool;
}

namespace node::run_context {

// The two machine probes of the relay side. An empty one means the machine's own probe; tests
// hand in fixed answers.
struct MachineProbes {
    // The machine's description for the hello and every inventory answer.
    std::function<boost::asio::awaitable<protocol::AgentSystemInfo>()> system_info;
    // One fresh telemetry sample for a heartbeat ping.
    std::function<boost::asio::awaitable<protocol::AgentTelemetry>()> telemetry;
};

struct AppHandle {
    // Where console events go; none drops them (as an undeliverable event is dropped anyway).
    std::shared_ptr<core::EventSink> events;
    // The configuration folder and the files in it.
    config::AppDirs dirs = config::AppDirs::unknown();
    // Blocking file work; it must outlive every task that uses this handle. None runs such work
    // on the calling task.
    rt::BlockingPool* pool = nullptr;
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
    // Every wait of the node (reconnect, heartbeat, ...).
    rt::Timings timings;
    // A PEM CA trusted beside the built-in roots for the relay connection; tests only, empty in
    // the node.
    std::string extra_ca_pem;
    // The relay connection's host name lookup; tests only, empty (the system's resolver) in the
    // node.
    net::Lookup relay_lookup;
    // The probes behind the hello's system record and the heartbeat telemetry.
    MachineProbes probes;
    // Makes the live transcription registry of each connection. Empty: a registry that ignores
    // every live control message and audio frame (see live_sessions.hpp).
    LiveRegistryFactory live_sessions;

    // The process's own folders, environment and temporary folder; no event sink, no pool and no
    // probes yet (the shell adds them).
    static AppHandle from_process();
};

// Shared by a node run and every task it starts; read only once built.
using App = std::shared_ptr<const AppHandle>;

// Sends one console event with `payload` (written compact; a generic object writes its members in
// sorted key order). A failure to deliver it is ignored.
void emit(const AppHandle& app, std::string_view name, const core::json::Value& payload);

// The graph runner's view of the handle.
graph::GraphContext graph_context(const AppHandle& app, rt::BlockingPool& pool);

}  // namespace node::run_context
