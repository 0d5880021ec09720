#pragma once
// One pass of the supervisor, from the restart and pause tests to the report of an executor run,
// and the state that passes of one node run share: the executor found by the last successful
// runtime check and when that check was made.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quorvane/engine_environment.hpp"
#include "rt/clock.hpp"
#include "rt/watch.hpp"
#include "run_context/app_handle.hpp"
#include "run_context/stop_signal.hpp"
#include "vistrel/options.hpp"
#include "vistrel_supervisor/supervisor_state.hpp"
#include "work_gate/device_work_gate.hpp"

namespace node::vistrel_supervisor {

inline constexpr std::string_view paused_message =
    "Vistrel execution is paused after an executor failure; restart after reviewing diagnostics";
inline constexpr std::string_view no_projects_message = "No enabled Vistrel projects";
inline constexpr std::string_view draining_message =
    "Finishing active work; no new Vistrel jobs will be claimed";
inline constexpr std::string_view checking_message = "Checking the Vistrel executor";
inline constexpr std::string_view polling_message = "Checking paired project queues";
inline constexpr std::string_view waiting_message = "Waiting for Vistrel work";
inline constexpr std::string_view failed_message =
    "Vistrel execution paused after an executor failure";

struct CachedRuntime {
    std::filesystem::path executable;
    std::string version;
};

class SupervisorPass {
public:
    // `gate_changes` is the subscription the supervisor's waits watch; the pass marks its own
    // claim and release of the permit seen on it, so that they do not cut the next wait short.
    SupervisorPass(run_context::App app, const vistrel::VistrelOptions& options,
                   quorvane::EngineEnvironment engine_env, VistrelSupervisorState state,
                   work_gate::DeviceWorkGate gate, run_context::StopSignal& stop,
                   rt::WatchReceiver<work_gate::WorkGateState>& gate_changes);

    // Runs one pass; returns how long to wait before the next, or none to go on at once.
    boost::asio::awaitable<std::optional<rt::Clock::Duration>> run();

private:
    // Forgets the cached runtime so that the next pass that gets that far checks again.
    void drop_runtime();
    // Releases the permit and passes over the gate changes of its claim and of this release.
    void release(work_gate::WorkPermit& permit);

    run_context::App app_;
    const vistrel::VistrelOptions& options_;
    quorvane::EngineEnvironment engine_env_;
    VistrelSupervisorState state_;
    work_gate::DeviceWorkGate gate_;
    run_context::StopSignal& stop_;
    rt::WatchReceiver<work_gate::WorkGateState>& gate_changes_;
    std::optional<CachedRuntime> runtime_;
    rt::Clock::TimePoint last_check_;
};

}  // namespace node::vistrel_supervisor
