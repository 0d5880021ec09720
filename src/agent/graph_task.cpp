// The graph job task. It never reads the cancel flag itself: the graph runner watches it while it
// downloads the bundle, runs the worker and uploads, and ends a cancelled run with its own error,
// which still becomes one "graph_error". The flag turns true at a "graph_cancel" and when the
// connection ends, so a stalled transfer never holds the work gate past either.
// Every worker event is queued before the final message, because the task waits for the
// forwarder to drain the event channel first.

#include "agent/detail/cancel_entry.hpp"
#include "agent/detail/request_kinds.hpp"

#include "rt/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <string>
#include <utility>

namespace node::agent {

namespace {

namespace to_relay = protocol::to_relay;
using boost::asio::awaitable;

// Forwards each worker event as one "graph_event"; ends when the run closes the channel or when
// the outgoing queue no longer takes messages (the runner's next event then fails its run).
awaitable<void> forward_graph_events(rt::Receiver<core::json::Value> events, std::string job_id,
                                     std::string owner_user_id,
                                     run_context::OutgoingSender outgoing) {
    while (auto event = co_await events.recv()) {
        if (!run_context::queue_message(
                outgoing, to_relay::GraphEvent{job_id, owner_user_id, std::move(*event)}))
            co_return;
    }
}

// The runner's outcome. A runner that throws has failed the run with the thrown text; the run
// then ends like any failed one, with its events forwarded and one "graph_error".
awaitable<core::Result<graph::GraphRunOutput>> run_graph(const SharedRunners& runners,
                                                         protocol::server::GraphRequest& request,
                                                         rt::Sender<core::json::Value> events,
                                                         rt::CancelReceiver cancel) {
    std::string thrown;
    try {
        co_return co_await runners->run_graph(request.job_id, std::move(request.bundle_files),
                                              std::move(request.upload_url_base), std::move(events),
                                              std::move(cancel));
    } catch (const std::exception& e) {
        if (is_cancellation(e))
            throw;
        thrown = e.what();
    }
    co_return core::Error(std::move(thrown));
}

}  // namespace

awaitable<void> graph_job_task(ConnectionContext ctx, SharedRunners runners,
                               protocol::server::GraphRequest request, rt::CancelReceiver cancel) {
    CancelEntry entry(ctx.graph_cancels, request.job_id);
    std::string owner = "relay";
    work_gate::WorkPermit permit = co_await ctx.work_gate.acquire(owner, request.job_id);
    emit(*ctx.app, "node:job", graph_started_event(request.job_id, request.client_id));

    auto [events, inbox] = rt::make_channel<core::json::Value>();
    auto executor = co_await boost::asio::this_coro::executor;
    rt::TaskHandle forwarder = rt::spawn_task(
        executor,
        forward_graph_events(std::move(inbox), request.job_id, request.owner_user_id, ctx.outgoing),
        "graph event forwarder");

    auto output = co_await run_graph(runners, request, std::move(events), std::move(cancel));
    co_await forwarder.join();

    protocol::AgentMessage final_message =
        output ? protocol::AgentMessage(to_relay::GraphResult{
                     request.job_id, request.owner_user_id, std::move(output->run_manifest),
                     std::move(output->artifacts), std::move(output->metrics)})
               : protocol::AgentMessage(to_relay::GraphError{request.job_id, request.owner_user_id,
                                                             output.error().message()});

    entry.remove();
    // A closed queue loses the final message: the connection that asked for it has gone.
    (void)run_context::queue_message(ctx.outgoing, final_message);
    permit.release();
}

}  // namespace node::agent
