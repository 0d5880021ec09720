#include "shell/detail/node_control.hpp"

#include "config/device_id.hpp"
#include "config/preferences.hpp"
#include "core/text.hpp"
#include "deviceauth/fresh_token.hpp"
#include "rt/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <exception>
#include <mutex>

namespace node::shell {

namespace json = core::json;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

void phase_report(const Shell& shell, std::string_view phase, std::string_view message) {
    emit(shell, "node:vistrel-status",
         json::Object{{"running", true},
                      {"phase", std::string(phase)},
                      {"message", std::string(message)},
                      {"pairedProjects", 0}});
}

json::Object stopped_status() {
    return json::Object{{"connected", false}, {"message", "stopped"}, {"running", false}};
}

// An exception that ended `what` (a loop or the runner): on standard error, and as a console log
// line, so the page does not go on showing a run that is gone. The runtime's own shutdown is no
// failure.
void report_failure(const Shell& shell, const char* what, const std::exception_ptr& failure) {
    if (rt::is_cancellation(failure))
        return;
    std::string text = rt::describe_exception(failure);
    rt::report_task_error(what, text);
    emit(shell, "node:log",
         json::Object{{"level", "error"}, {"message", std::string(what) + " failed: " + text}});
}

// Runs one loop of a run to its end. Neither loop's failure may end the other, so an exception is
// reported here and goes no further. The relay session says "stopped" on its way out; when an
// exception took that way from it, it is said here.
boost::asio::awaitable<void> contained(const Shell& shell, boost::asio::awaitable<void> loop,
                                       const char* name, bool relay_side) {
    std::exception_ptr failure;
    try {
        co_await std::move(loop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    report_failure(shell, name, failure);
    if (relay_side && !rt::is_cancellation(failure))
        emit(shell, "node:status", stopped_status());
}

// Whatever way the runner leaves (both loops ended, a failure, the runtime shutting down), the
// state no longer says a run exists, so a new start is possible and the window can be closed.
struct RunEnd {
    const Shell& shell;
    ~RunEnd() {
        // The signal first: once `running` is clear a new start may put its own signal in place.
        (void)shell.state->node.take_stop_signal();
        shell.state->node.set_running(false);
    }
};

}  // namespace

boost::asio::awaitable<void> node_runner(std::shared_ptr<const Shell> shell, RunConfig config,
                                         StopSignal stop) {
    std::exception_ptr failure;
    {
        RunEnd end{*shell};
        try {
            auto agent =
                shell->services.run_agent
                    ? shell->services.run_agent(std::move(config), shell->state->gate, stop)
                    : [](StopSignal s) -> boost::asio::awaitable<void> {
                (void)co_await s.wait_for([](const bool& v) { return v; });
            }(stop);
            auto supervisor = shell->services.run_supervisor
                                  ? shell->services.run_supervisor(shell->state->gate, stop)
                                  : [](StopSignal s) -> boost::asio::awaitable<void> {
                (void)co_await s.wait_for([](const bool& v) { return v; });
            }(stop);
            co_await (contained(*shell, std::move(agent), "relay session", true) &&
                      contained(*shell, std::move(supervisor), "vistrel supervisor", false));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        report_failure(*shell, "node run", failure);
    emit(*shell, "node:status", stopped_status());
}

boost::asio::awaitable<core::Status> start_node(std::shared_ptr<const Shell> shell,
                                                std::optional<std::string> relay_url,
                                                std::string device_name,
                                                std::vector<std::string> models) {
    const Shell& s = *shell;
    const std::uint64_t stops_before = s.state->node.stops();
    auto token_path = config::auth_path(s.dirs);
    if (!token_path)
        co_return core::Error(token_path.error().message());
    auto token = co_await deviceauth::load_fresh(*token_path, account_service(s), *s.clock);
    if (!token)
        co_return core::Error(deviceauth::user_auth_error(token.error().message()));

    // From the check of `running` to setting it nothing waits, and the start lock keeps a second
    // start (the console's racing the launch-at-login one) out until this one has decided.
    std::unique_lock start(s.state->node.start_lock());
    if (s.state->node.running())
        co_return core::Error(std::string(already_running_message));

    config::NodePreferences prefs = config::load_preferences(s.dirs);
    prefs.deviceName = device_name;
    prefs.models = models;
    // A blank is never part of an address: the run connects with the URL trimmed, as the save
    // stores it, and otherwise exactly as given (a trailing "/" stays).
    const std::string chosen_url =
        relay_url ? std::string(core::trim(*relay_url)) : config::default_relay_url();
    prefs.relayUrl = chosen_url;
    auto saved = config::save_preferences(s.dirs, std::move(prefs));
    if (!saved)
        co_return core::Error(saved.error().message());
    if (s.services.refresh_credential_inventory) {
        const core::Status refreshed = s.services.refresh_credential_inventory();
        if (!refreshed)
            co_return core::Error(refreshed.error().message());
    }
    std::string device_id = config::load_or_create_device_id(s.dirs);

    // A stop pressed while this start was on its way (the sign-in refresh can take a while) had
    // no run to signal yet; it ends the start here instead, before a run exists, and the gate
    // stays drained as that stop left it.
    if (s.state->node.stops() != stops_before)
        co_return core::Error(std::string(stopped_message));
    rt::WatchSender<bool> stop(false);
    StopSignal receiver = stop.subscribe();
    s.state->node.put_stop_signal(std::move(stop));
    s.state->node.set_running(true);
    s.state->gate.resume();
    start.unlock();

    RunConfig run{chosen_url, *token_path, std::move(device_name), std::move(device_id),
                  std::move(models)};
    rt::spawn(s.executor, node_runner(shell, std::move(run), std::move(receiver)), "node runner");
    co_return core::Status{};
}

boost::asio::awaitable<void> stop_node(std::shared_ptr<const Shell> shell) {
    const Shell& s = *shell;
    {
        // A start in progress either sees this stop before it creates its run, or has created it
        // and resumed the gate already: then the drain comes after that resume and the signal
        // below reaches the new run.
        std::lock_guard start(s.state->node.start_lock());
        s.state->node.note_stop();
        s.state->gate.begin_drain();
    }
    phase_report(s, "draining", "Stopping after current work");
    {
        work_gate::WorkPermit permit =
            co_await s.state->gate.acquire("node-control", "stop-after-current");
        if (auto sender = s.state->node.take_stop_signal()) {
            // Without a receiver left nobody hears it, which is fine.
            sender->set(true);
        }
    }
}

void drain_node(const Shell& shell) {
    shell.state->gate.begin_drain();
    phase_report(shell, "draining", "Finishing active work; no new jobs will be claimed");
}

void resume_node(const Shell& shell) {
    shell.state->gate.resume();
    phase_report(shell, "idle", "Waiting for work");
}

}  // namespace node::shell
