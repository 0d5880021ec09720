#pragma once
// The shell's application handle: what the console commands, node start and stop and the set-up
// hook take from the application. The desktop builds it around the window; tests build it around a
// recording event sink, a stand-in window and temporary folders, so no test needs a display.

#include "config/paths.hpp"
#include "core/event_sink.hpp"
#include "core/json_value.hpp"
#include "core/window_handle.hpp"
#include "deviceauth/account_service.hpp"
#include "quorvane/engine_environment.hpp"
#include "rt/blocking_pool.hpp"
#include "rt/clock.hpp"
#include "rt/timings.hpp"
#include "shell/node_state.hpp"
#include "shell/services.hpp"
#include "vistrel_supervisor/supervisor_state.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace node::shell {

// The state the shell manages for the life of the process, in the order it is registered.
struct ManagedState {
    NodeState node;
    work_gate::DeviceWorkGate gate;  // accepting and idle at first
    // Empty diagnostics, launch counter 0, every flag clear.
    vistrel_supervisor::VistrelSupervisorState supervisor;
};

struct Shell {
    std::shared_ptr<core::EventSink> events;
    // The one window; window thread only. None before the window exists (and in tests without one).
    core::WindowHandle* window = nullptr;
    config::AppDirs dirs = config::AppDirs::unknown();
    // The runtime's executor: asynchronous commands, node runs and the background start run there.
    boost::asio::any_io_executor executor;
    // The runtime's pool for blocking file work; none runs such work in place.
    rt::BlockingPool* pool = nullptr;
    std::shared_ptr<ManagedState> state = std::make_shared<ManagedState>();
    NodeServices services;
    // Where sign-in requests go; its requests take their limits from `timings` (`account_service`).
    deviceauth::AccountService account;
    // Every wait of a node run and of the node's HTTP requests; tests shorten them.
    rt::Timings timings;
    const rt::Clock* clock = &rt::system_clock();
    quorvane::EngineEnvironment engine_env = quorvane::EngineEnvironment::from_process();
    // This process's own launch arguments, program name first.
    std::vector<std::string> arguments;
};

// The account service as the shell's requests use it: under the shell's own connect and
// inactivity limits.
deviceauth::AccountService account_service(const Shell& shell);

// Sends one console event; its payload is written compact, a generic object with its keys in
// ascending order. Nothing happens without an event sink.
void emit(const Shell& shell, std::string_view name, const core::json::Value& payload);

}  // namespace node::shell
