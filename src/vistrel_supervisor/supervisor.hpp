#pragma once
// The companion executor supervisor. While the node runs it decides, pass after pass, whether the
// executor may run, and runs it once per pass under the device work gate, so executor work and
// relay work never overlap. Every decision reaches the console as "node:vistrel-status"; failure
// texts go to the diagnostics list; a failed run pauses the supervisor until the console asks for
// a restart; the executor installation is checked again every hour. The supervisor starts the
// activity poller and aborts it when it stops.
//
// It ends only on the stop signal, at the start of a pass or during a wait (which the signal cuts
// short), and also during a runtime check, which is no executor run. An executor run in progress
// is never interrupted: its pass completes first.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "deviceauth/account_service.hpp"
#include "quorvane/engine_environment.hpp"
#include "rt/clock.hpp"
#include "run_context/app_handle.hpp"
#include "run_context/stop_signal.hpp"
#include "vistrel/options.hpp"
#include "vistrel_supervisor/supervisor_state.hpp"
#include "work_gate/device_work_gate.hpp"

namespace node::vistrel_supervisor {

// How often a successful runtime check is repeated.
inline constexpr std::chrono::seconds runtime_recheck_period{3600};

// A check is due without a cached runtime, or once the whole seconds since the last check reach
// the period.
bool runtime_check_due(bool cached, rt::Clock::TimePoint last_check, rt::Clock::TimePoint now);

// The companion service settings of a node run: the folders, waits, clock and pool of the
// application handle, the sign-in service `account`, `extra_ca_pem` trusted besides the built-in
// roots (tests only) and the process's environment. Every caller that talks to the service on the
// node's behalf builds its settings here.
vistrel::VistrelOptions companion_options(const run_context::AppHandle& app,
                                          deviceauth::AccountService account,
                                          std::string extra_ca_pem = {});

// Runs until the stop signal turns true; the waits come from `options.timings`, the time of the
// hourly check and every wait's timer from `options.clock`. The executor is told where the engine
// is found in `engine_env`.
boost::asio::awaitable<void> run_supervisor(run_context::App app, vistrel::VistrelOptions options,
                                            quorvane::EngineEnvironment engine_env,
                                            VistrelSupervisorState state,
                                            work_gate::DeviceWorkGate gate,
                                            run_context::StopSignal stop);

}  // namespace node::vistrel_supervisor
