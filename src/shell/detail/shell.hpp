#pragma once
// The shell's application handle: what the console commands, node start and stop and the set-up
// hook take from the application. It is the node run's application handle (events, folders, pool,
// waits and clock) with what only the shell holds added. The desktop builds it around the window;
// tests build it around a recording event sink, a stand-in window and temporary folders, so no test
// needs a display.

#include "core/window_handle.hpp"
#include "deviceauth/account_service.hpp"
#include "quorvane/engine_environment.hpp"
#include "run_context/app_handle.hpp"
#include "shell/detail/node_state.hpp"
#include "shell/detail/services.hpp"
#include "vistrel_supervisor/supervisor_state.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>
#include <vector>

namespace node::shell {

// The state the shell manages for the life of the process, in the order it is registered.
struct ManagedState {
    NodeState node;
    work_gate::DeviceWorkGate gate;  // accepting and idle at first
    // Empty diagnostics, launch counter 0, every flag clear.
    vistrel_supervisor::VistrelSupervisorState supervisor;
};

// The events, folders, pool (the runtime's, for blocking file work; none runs such work in
// place), waits (of a node run and of the companion service's requests; tests shorten them) and
// clock come from the application handle every node run is handed.
struct Shell : run_context::AppHandle {
    // The one window; window thread only. None before the window exists (and in tests without one).
    core::WindowHandle* window = nullptr;
    // The runtime's executor: asynchronous commands, node runs and the background start run there.
    boost::asio::any_io_executor executor;
    std::shared_ptr<ManagedState> state = std::make_shared<ManagedState>();
    NodeServices services;
    // Where sign-in requests go; its requests take their limits from `timings` (`account_service`).
    deviceauth::AccountService account;
    quorvane::EngineEnvironment engine_env = quorvane::EngineEnvironment::from_process();
    // This process's own launch arguments, program name first.
    std::vector<std::string> arguments;
};

// The account service as the shell's requests use it: under the shell's own connect and
// inactivity limits.
deviceauth::AccountService account_service(const Shell& shell);

// Every console event of the shell goes out like those of a node run: its payload written compact,
// a generic object with its keys in ascending order; nothing happens without an event sink, and a
// failure to deliver it is ignored.
using run_context::emit;

}  // namespace node::shell
