#include "model_plan/execute.hpp"

#include "model_plan/detail/engine_answers.hpp"
#include "model_plan/detail/pull.hpp"
#include "proc/collect.hpp"
#include "quorvane/locator.hpp"

#include <utility>

namespace asio = boost::asio;

namespace node::model_plan {

namespace {

protocol::ModelPlanApplyResult result(const std::string& id, std::string_view state,
                                      std::optional<std::string> error = std::nullopt) {
    return {id, std::string(state), std::move(error)};
}

// The pre-flight and the pull of one valid model id.
asio::awaitable<protocol::ModelPlanApplyResult> apply_model(
    const std::string& id, const std::string& engine, bool accept_model_licenses,
    const rt::CancelReceiver& cancel, const ProgressSender& progress,
    const quorvane::EngineEnvironment& env) {
    send_progress(progress, id, phase::preflighting);

    // The pre-flight is short and not interrupted: a cancel that comes meanwhile is seen at the
    // pull or before the next model.
    proc::Command preflight(engine, preflight_args(id));
    preflight.stdin_mode = proc::Stdio::null;
    auto checked = co_await proc::run_collect(std::move(preflight));
    if (!checked.ok()) {
        std::string message =
            std::string(preflight_start_failed_prefix) + checked.error().message();
        send_progress(progress, id, phase::failed, message);
        co_return result(id, state::failed, std::move(message));
    }
    if (!checked->status.success()) {
        std::string message = diagnostic(checked->out, checked->err, preflight_failed_text);
        send_progress(progress, id, phase::failed, message);
        co_return result(id, state::failed, std::move(message));
    }
    if (preflight_installed(checked->out, id)) {
        send_progress(progress, id, phase::already_installed);
        co_return result(id, state::already_installed);
    }

    send_progress(progress, id, phase::pulling);
    auto pulled = co_await run_pull(id, accept_model_licenses, cancel, env);
    if (!pulled.ok()) {
        // Only the top message travels: the operating system's text beneath a start failure
        // stays out of the result.
        std::string message = pulled.error().message();
        if (cancel.is_cancelled()) {
            send_progress(progress, id, phase::cancelled);
            co_return result(id, state::cancelled, std::move(message));
        }
        send_progress(progress, id, phase::failed, message);
        co_return result(id, state::failed, std::move(message));
    }
    if (!pulled->status.success()) {
        std::string message = diagnostic(pulled->out, pulled->err, pull_failed_text);
        send_progress(progress, id, phase::failed, message);
        co_return result(id, state::failed, std::move(message));
    }
    send_progress(progress, id, phase::installed);
    co_return result(id, state::installed);
}

}  // namespace

asio::awaitable<std::vector<protocol::ModelPlanApplyResult>> execute(
    std::vector<std::string> model_ids, bool accept_model_licenses, rt::CancelReceiver cancel,
    ProgressSender progress, quorvane::EngineEnvironment env) {
    std::vector<protocol::ModelPlanApplyResult> results;
    results.reserve(model_ids.size());
    // Every pre-flight of the plan runs this one engine; each pull resolves it again.
    const std::string engine = co_await quorvane::resolve_quor_vane_binary(env);

    for (const auto& id : model_ids) {
        if (cancel.is_cancelled()) {
            results.push_back(result(id, state::cancelled, std::string(plan_cancelled_text)));
            continue;
        }
        if (!is_valid_model_id(id)) {
            results.push_back(result(id, state::failed, std::string(invalid_model_id_text)));
            continue;
        }
        results.push_back(
            co_await apply_model(id, engine, accept_model_licenses, cancel, progress, env));
    }

    // Closing the channel here, not when the frame goes, lets the caller drain it right away.
    progress = ProgressSender();
    co_return results;
}

}  // namespace node::model_plan
