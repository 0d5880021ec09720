#include "vistrel_supervisor/detail/supervisor_pass.hpp"

#include <algorithm>

#include "vistrel/credentials.hpp"
#include "vistrel_supervisor/detail/events.hpp"
#include "vistrel_supervisor/detail/executor_run.hpp"
#include "vistrel_supervisor/detail/runtime_check.hpp"
#include "vistrel_supervisor/supervisor.hpp"

namespace node::vistrel_supervisor {

namespace asio = boost::asio;
using Duration = rt::Clock::Duration;

SupervisorPass::SupervisorPass(run_context::App app, const vistrel::VistrelOptions& options,
                               quorvane::EngineEnvironment engine_env, VistrelSupervisorState state,
                               work_gate::DeviceWorkGate gate, run_context::StopSignal& stop,
                               rt::WatchReceiver<work_gate::WorkGateState>& gate_changes)
    : app_(std::move(app)),
      options_(options),
      engine_env_(std::move(engine_env)),
      state_(std::move(state)),
      gate_(std::move(gate)),
      stop_(stop),
      gate_changes_(gate_changes) {
    drop_runtime();
}

void SupervisorPass::drop_runtime() {
    runtime_.reset();
    // Setting the time back a full period makes the check due by age as well as by the empty
    // cache.
    last_check_ = options_.clock->steady_now() - runtime_recheck_period;
}

// If the receiver has seen version 7, the claim is 8 and the release 9, and both are marked. If a
// drain takes 9, the release is 10, does not follow 8 and stays unseen together with the drain.
void SupervisorPass::release(work_gate::WorkPermit& permit) {
    // Without this the supervisor would wake at once after every run and claim the permit again
    // and again, reporting a busy gate to the relay each time. A change by anybody else before or
    // between these two stays unseen and still ends the next wait.
    gate_changes_.mark_seen_if_next(permit.claim_version());
    if (const auto released = permit.release())
        gate_changes_.mark_seen_if_next(*released);
}

asio::awaitable<std::optional<Duration>> SupervisorPass::run() {
    auto& inner = state_.inner();
    const auto& timings = options_.timings;
    const run_context::AppHandle& app = *app_;

    const bool restarted = inner.restart_requested.exchange(false);
    if (restarted)
        drop_runtime();
    if (!restarted && inner.paused_after_failure.load()) {
        emit_status(app, state_, "executor-error", paused_message, 0);
        co_return timings.vistrel_after_run;
    }

    auto found = vistrel::credentials_for_supervisor(options_.dirs);
    if (!found.ok()) {
        const std::string text = found.error().message();
        state_.push_diagnostic(text);
        emit_status(app, state_, "credential-error", text, 0);
        co_return timings.vistrel_idle;
    }
    const std::filesystem::path credential_file = found->first;
    const vistrel::ExecutorCredentials& creds = found->second;

    const auto enabled = static_cast<std::uint64_t>(
        std::count_if(creds.pairings.begin(), creds.pairings.end(),
                      [](const vistrel::LocalPairing& p) { return p.status == "enabled"; }));
    if (enabled == 0) {
        emit_status(app, state_, "idle", no_projects_message, creds.pairings.size());
        co_return timings.vistrel_idle;
    }

    if (!gate_.is_accepting()) {
        emit_status(app, state_, "draining", draining_message, enabled);
        co_return timings.vistrel_draining;
    }

    if (runtime_check_due(runtime_.has_value(), last_check_, options_.clock->steady_now())) {
        emit_status(app, state_, "runtime-check", checking_message, enabled);
        // The service's answers can echo any credential of this file; the check's failure texts
        // reach the status and the diagnostics.
        vistrel::VistrelOptions checking = options_;
        checking.held_credentials = vistrel::credentials_of(creds);
        auto checked = co_await check_runtime(app, checking, creds.base_url, stop_);
        if (!checked)
            co_return std::nullopt;  // stopped while checking: the next pass reports it
        if (!checked->ok()) {
            const std::string text = checked->error().message();
            state_.push_diagnostic(text);
            emit_status(app, state_, "missing-runtime", text, enabled);
            co_return timings.vistrel_missing_runtime;
        }
        runtime_ = CachedRuntime{(*checked)->executable, (*checked)->status.version};
        last_check_ = options_.clock->steady_now();
    }

    work_gate::WorkPermit permit = co_await gate_.acquire(
        "vistrel", "vistrel-cycle-" + std::to_string(inner.launch_counter.load()));
    if (!gate_.current().accepting) {
        // A drain began while the supervisor waited for the permit: no run, no number used.
        release(permit);
        co_return std::nullopt;
    }

    emit_status(app, state_, "polling", polling_message, enabled);
    const core::Status outcome =
        co_await run_companion_cycle(app_, engine_env_, inner.launch_counter, credential_file,
                                     creds, runtime_->executable, runtime_->version);
    release(permit);

    if (outcome.ok()) {
        emit_status(app, state_, "idle", waiting_message, enabled);
    } else {
        const std::string text = outcome.error().message();
        state_.push_diagnostic(text);
        emit_log(app, "error", text);
        inner.paused_after_failure.store(true);
        emit_status(app, state_, "executor-error", failed_message, enabled);
    }
    co_return timings.vistrel_after_run;
}

}  // namespace node::vistrel_supervisor
