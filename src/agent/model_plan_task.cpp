// The model plan task. The plan itself (pre-flights, pulls, cancellation between and during pulls)
// is the model plan module's; this task holds the gate around it, forwards its phases as
// "model_plan_event" messages and ends with one "model_plan_result" that also names the models
// installed afterwards.

#include "agent/detail/cancel_entry.hpp"
#include "agent/detail/request_kinds.hpp"

#include "rt/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace node::agent {

namespace {

namespace to_relay = protocol::to_relay;
using boost::asio::awaitable;

// Forwards each phase as one event; ends when the plan closes the channel or the outgoing queue no
// longer takes messages (later phases are then dropped by the plan's sender).
awaitable<void> forward_plan_progress(rt::Receiver<model_plan::ModelPlanProgress> progress,
                                      std::string plan_id, std::uint32_t attempt,
                                      run_context::OutgoingSender outgoing) {
    while (auto value = co_await progress.recv()) {
        to_relay::ModelPlanEvent event{plan_id, attempt, std::move(value->model_id),
                                       std::move(value->phase), std::move(value->message)};
        if (!run_context::queue_message(outgoing, event))
            co_return;
    }
}

// The plan's outcomes. A plan that throws leaves no outcome it can vouch for, so every requested
// model is reported failed with the thrown text; the relay still gets its one result.
awaitable<std::vector<protocol::ModelPlanApplyResult>> execute_plan(
    const SharedRunners& runners, const protocol::server::ModelPlanRequest& request,
    rt::CancelReceiver cancel, model_plan::ProgressSender progress) {
    std::string thrown;
    try {
        std::vector<std::string> model_ids = request.model_ids;
        co_return co_await runners->execute_plan(std::move(model_ids),
                                                 request.accept_model_licenses, std::move(cancel),
                                                 std::move(progress));
    } catch (const std::exception& e) {
        if (is_cancellation(e))
            throw;
        thrown = e.what();
    }
    std::vector<protocol::ModelPlanApplyResult> failed;
    for (const auto& id : request.model_ids)
        failed.push_back({id, "failed", thrown});
    co_return failed;
}

}  // namespace

awaitable<void> model_plan_task(ConnectionContext ctx, SharedRunners runners,
                                protocol::server::ModelPlanRequest request,
                                rt::CancelReceiver cancel) {
    CancelEntry entry(ctx.plan_cancels, request.plan_id);
    std::string owner = "relay";
    std::string activity = "model-plan:" + request.plan_id;
    work_gate::WorkPermit permit = co_await ctx.work_gate.acquire(owner, activity);
    emit(*ctx.app, "node:job", plan_started_event(request.plan_id, request.model_ids.size()));

    auto [progress, inbox] = rt::make_channel<model_plan::ModelPlanProgress>();
    auto executor = co_await boost::asio::this_coro::executor;
    rt::TaskHandle forwarder = rt::spawn_task(
        executor,
        forward_plan_progress(std::move(inbox), request.plan_id, request.attempt, ctx.outgoing),
        "model plan progress forwarder");

    auto results = co_await execute_plan(runners, request, std::move(cancel), std::move(progress));
    co_await forwarder.join();
    auto installed = co_await runners->installed_models();

    entry.remove();
    // A closed queue loses the result: the connection that asked for it has gone.
    (void)run_context::queue_message(
        ctx.outgoing, to_relay::ModelPlanResult{request.plan_id, request.attempt,
                                                std::move(results), std::move(installed)});
    permit.release();
}

}  // namespace node::agent
