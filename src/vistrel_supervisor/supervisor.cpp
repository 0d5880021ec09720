#include "vistrel_supervisor/supervisor.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "config/preferences.hpp"
#include "rt/task.hpp"
#include "vistrel_supervisor/detail/activity_poller.hpp"
#include "vistrel_supervisor/detail/cycle_wait.hpp"
#include "vistrel_supervisor/detail/events.hpp"
#include "vistrel_supervisor/detail/runtime_check.hpp"
#include "vistrel_supervisor/detail/supervisor_pass.hpp"

namespace node::vistrel_supervisor {

namespace asio = boost::asio;

bool runtime_check_due(bool cached, rt::Clock::TimePoint last_check, rt::Clock::TimePoint now) {
    if (!cached)
        return true;
    // An age of 3599.9 seconds is floored to 3599 and is not yet due; 3600 is.
    return std::chrono::floor<std::chrono::seconds>(now - last_check) >= runtime_recheck_period;
}

vistrel::VistrelOptions companion_options(const run_context::AppHandle& app,
                                          deviceauth::AccountService account,
                                          std::string extra_ca_pem) {
    vistrel::VistrelOptions options;
    options.dirs = app.dirs;
    options.timings = app.timings;
    options.extra_ca_pem = std::move(extra_ca_pem);
    options.account = std::move(account);
    options.clock = app.clock;
    options.pool = app.pool;
    options.variable = vistrel::VistrelOptions::process_environment();
    return options;
}

asio::awaitable<void> run_supervisor(run_context::App app, vistrel::VistrelOptions options,
                                     quorvane::EngineEnvironment engine_env,
                                     VistrelSupervisorState state, work_gate::DeviceWorkGate gate,
                                     run_context::StopSignal stop) {
    auto& inner = state.inner();
    inner.running.store(true);
    auto gate_changes = gate.subscribe();

    const config::NodePreferences prefs = config::load_preferences(options.dirs);
    auto executor = co_await asio::this_coro::executor;
    rt::TaskHandle poller = rt::spawn_task(
        executor, reconcile_activity(app, options, prefs.vistrelUrl, stop), "vistrel poller");

    SupervisorPass pass(app, options, std::move(engine_env), state, gate, stop, gate_changes);
    const rt::Clock& clock = *options.clock;
    for (;;) {
        // A stop sender that is gone belongs to a node run that no longer exists; nothing could
        // stop this supervisor any more, so it ends as on the signal.
        if (stop.get() || !stop.sender_alive()) {
            poller.abort();
            inner.running.store(false);
            emit_status(*app, state, "stopped", "Vistrel executor stopped", 0);
            co_return;
        }
        const std::optional<rt::Clock::Duration> wait = co_await pass.run();
        if (wait)
            co_await wait_for_next_cycle(clock, *wait, stop, gate_changes);
    }
}

}  // namespace node::vistrel_supervisor
