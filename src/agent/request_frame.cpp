#include "agent/detail/request_frame.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <utility>

namespace node::agent {

namespace json = core::json;
using boost::asio::awaitable;

namespace {

constexpr const char* relay_owner = "relay";

json::Value model_value(const std::optional<std::string>& model) {
    if (model)
        return *model;
    return nullptr;
}

// The body's reply; a body that throws still answers the relay, with the kind's error reply. The
// cancellation of the message task itself is not an outcome of the body and goes on unwinding.
awaitable<Reply> run_body(const GatedBody& body) {
    std::string thrown;
    try {
        co_return co_await body.run();
    } catch (const std::exception& e) {
        if (is_cancellation(e))
            throw;
        thrown = e.what();
    }
    co_return body.failure(std::move(thrown));
}

}  // namespace

bool is_cancellation(const std::exception& e) {
    const auto* system = dynamic_cast<const boost::system::system_error*>(&e);
    return system != nullptr && system->code() == boost::asio::error::operation_aborted;
}

json::Value started_event(const JobStart& start) {
    return json::Object{{"client_id", start.client_id}, {"job_id", start.job_id},
                        {"kind", start.kind},           {"model", model_value(start.model)},
                        {"prompt", start.prompt},       {"state", "started"}};
}

json::Value ended_event(const std::string& job_id, const std::string& kind, bool success) {
    return json::Object{{"job_id", job_id}, {"kind", kind}, {"state", success ? "done" : "failed"}};
}

json::Value graph_started_event(const std::string& job_id, const std::string& client_id) {
    return json::Object{
        {"client_id", client_id}, {"job_id", job_id}, {"kind", "graph"}, {"state", "started"}};
}

json::Value plan_started_event(const std::string& plan_id, std::size_t model_count) {
    return json::Object{{"job_id", plan_id},
                        {"kind", "model-plan"},
                        {"model_count", static_cast<std::uint64_t>(model_count)},
                        {"state", "started"}};
}

awaitable<core::Status> run_request_frame(const ConnectionContext& ctx, GatedRequest request) {
    const JobStart& start = request.start;
    // The permit is a local of this frame: whatever way the frame is left (a closed queue, a
    // throw, the task's cancellation), dropping it gives the gate back.
    std::string owner = relay_owner;
    work_gate::WorkPermit permit = co_await ctx.work_gate.acquire(owner, start.job_id);
    emit(*ctx.app, "node:job", started_event(start));

    Reply reply = co_await run_body(request.body);

    if (auto queued = run_context::queue_message(ctx.outgoing, reply.message); !queued)
        co_return queued;
    emit(*ctx.app, "node:job", ended_event(start.job_id, start.kind, reply.success));
    permit.release();
    co_return core::Status{};
}

}  // namespace node::agent
