#include "agent/dispatcher.hpp"

#include "agent/detail/inventory.hpp"
#include "agent/detail/request_kinds.hpp"
#include "config/preferences.hpp"
#include "core/json_value.hpp"
#include "rt/task.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include <string>
#include <utility>
#include <variant>

namespace node::agent {

namespace {

namespace json = core::json;
namespace server = protocol::server;
using boost::asio::awaitable;
using Step = awaitable<core::Status>;

template <typename... F>
struct Rows : F... {
    using F::operator()...;
};
template <typename... F>
Rows(F...) -> Rows<F...>;

// The host of the build's default relay endpoint, named in the refusal of an "auth_result".
std::string relay_service_host() {
    // The parsed view points into the text, so the text must outlive it.
    const std::string text = config::default_relay_url();
    auto url = boost::urls::parse_absolute_uri(text);
    if (!url)
        return {};
    return std::string(url->host());
}

void log_info(const ConnectionContext& ctx, std::string message) {
    emit(*ctx.app, "node:log", json::Object{{"level", "info"}, {"message", std::move(message)}});
}

Step auth_result(const ConnectionContext& ctx, server::AuthResult m) {
    std::string status =
        m.success ? std::string("online") : m.error.value_or(std::string("auth failed"));
    emit(*ctx.app, "node:status",
         json::Object{{"agent_id", m.agent_id},
                      {"connected", m.success},
                      {"message", std::move(status)},
                      {"running", true},
                      {"user_id", m.user_id}});
    if (m.success)
        co_return core::Status{};
    // The connection stays open and the saved sign-in stays in place: the relay refused this node,
    // not the user's session.
    co_return core::Error("auth_required: relay rejected this node; check its fleet access in " +
                          relay_service_host());
}

Step inventory_request(const ConnectionContext& ctx) {
    Inventory inventory = co_await collect_inventory(*ctx.app, ctx.models);
    protocol::to_relay::InventoryUpdate update{
        std::move(inventory.capabilities), std::move(inventory.system),
        std::move(inventory.runtime), std::move(inventory.capacity)};
    co_return run_context::queue_message(ctx.outgoing, update);
}

// The four cancels of kinds that run to their end anyway: the notice is all.
Step notice(const ConnectionContext& ctx, std::string text) {
    log_info(ctx, std::move(text));
    co_return core::Status{};
}

// graph_cancel and model_plan_cancel: the run's flag when it is registered (the entry stays; its
// task removes it), the notice always.
Step cancel_flagged(const ConnectionContext& ctx, SharedCancelMap map, std::string id,
                    std::string notice_text) {
    map->cancel(id);
    log_info(ctx, std::move(notice_text) + id);
    co_return core::Status{};
}

Step gated(const ConnectionContext& ctx, GatedRequest request) {
    co_return co_await run_request_frame(ctx, std::move(request));
}

// graph_request and model_plan_request: a fresh cancel flag under the id, refused while a run
// with that id is registered, then the task, started and left to run on its own.
template <typename Task, typename Request>
Step register_task(const ConnectionContext& ctx, SharedRunners runners, SharedCancelMap map,
                   std::string id, std::string duplicate_text, Task task, Request request,
                   std::string name) {
    auto [flag, cancel] = rt::make_cancel_flag();
    if (!map->insert(id, std::move(flag)))
        co_return core::Error(std::move(duplicate_text));
    auto executor = co_await boost::asio::this_coro::executor;
    rt::spawn_task(executor, task(ctx, std::move(runners), std::move(request), std::move(cancel)),
                   std::move(name));
    co_return core::Status{};
}

Step live_start(const ConnectionContext& ctx, server::AsrStreamStart m) {
    co_await ctx.live_sessions->start(std::move(m));
    co_return core::Status{};
}

Step live_stop(const ConnectionContext& ctx, std::string session_id,
               run_context::LiveStop control) {
    co_await ctx.live_sessions->stop(std::move(session_id), control);
    co_return core::Status{};
}

Step nothing() {
    co_return core::Status{};
}

}  // namespace

awaitable<core::Status> handle_server_message(ConnectionContext ctx, std::string text) {
    SharedRunners runners = engine_runners(ctx.app);
    co_return co_await handle_server_message(std::move(ctx), std::move(text), std::move(runners));
}

awaitable<core::Status> handle_server_message(ConnectionContext ctx, std::string text,
                                              SharedRunners runners) {
    // An unreadable frame ends here with the reader's text; the relay is not told.
    auto read = protocol::read_server_message(text);
    if (!read)
        co_return std::move(read).error();

    // The rows take the context by reference: each is awaited here, within this frame, and only a
    // task started to run on its own takes a copy.
    // The dispatch table, one row per kind in the order of the message variants. The request
    // frame (`gated`) holds the work gate as "relay" with the request id, emits the started and
    // end events and queues the body's one reply; graph runs and model plans take the gate in
    // their own tasks; every other row takes no gate and emits no "node:job".
    const auto& c = ctx;
    const auto& r = runners;
    Rows table{
        // 0 auth_result: "node:status", and the refusal as an error.
        [&](server::AuthResult m) { return auth_result(c, std::move(m)); },
        // 1 job: progress (several), result.
        [&](server::Job m) { return gated(c, job_request(c, r, std::move(m))); },
        // 2 chat_request: chat_response or chat_error.
        [&](server::ChatRequest m) { return gated(c, chat_request(c, r, std::move(m))); },
        // 3 asr_request: asr_response or asr_error.
        [&](server::AsrRequest m) { return gated(c, asr_request(c, r, std::move(m))); },
        // 4 embed_request: embed_response or embed_error.
        [&](server::EmbedRequest m) { return gated(c, embed_request(c, r, std::move(m))); },
        // 5 tool_request: tool_progress, then tool_result or tool_error.
        [&](server::ToolRequest m) { return gated(c, tool_request(c, r, std::move(m))); },
        // 6 graph_request: registration, then the graph job task.
        [&](server::GraphRequest m) {
            std::string id = m.job_id;
            return register_task(c, r, c.graph_cancels, id,
                                 "graph job " + id + " is already running", graph_job_task,
                                 std::move(m), "graph job task");
        },
        // 7 cancel: notice only.
        [&](server::Cancel m) { return notice(c, "cancel requested for " + m.job_id); },
        // 8 asr_cancel: notice only.
        [&](server::AsrCancel m) { return notice(c, "ASR cancel requested for " + m.asr_id); },
        // 9 asr_stream_start: the live registry admits or refuses the session.
        [&](server::AsrStreamStart m) { return live_start(c, std::move(m)); },
        // 10 asr_stream_stop: the session transcribes what it has, then finishes.
        [&](server::AsrStreamStop m) {
            return live_stop(c, std::move(m.session_id), run_context::LiveStop::Stop);
        },
        // 11 asr_stream_cancel: the session is abandoned.
        [&](server::AsrStreamCancel m) {
            return live_stop(c, std::move(m.session_id), run_context::LiveStop::Cancel);
        },
        // 12 embed_cancel: notice only.
        [&](server::EmbedCancel m) {
            return notice(c, "embed cancel requested for " + m.embed_id);
        },
        // 13 tool_cancel: notice only.
        [&](server::ToolCancel m) { return notice(c, "tool cancel requested for " + m.tool_id); },
        // 14 graph_cancel: the run's cancel flag, then the notice.
        [&](server::GraphCancel m) {
            return cancel_flagged(c, c.graph_cancels, m.job_id, "graph cancel requested for ");
        },
        // 15 model_plan_request: registration, then the model plan task.
        [&](server::ModelPlanRequest m) {
            std::string id = m.plan_id;
            return register_task(c, r, c.plan_cancels, id,
                                 "model plan " + id + " is already running", model_plan_task,
                                 std::move(m), "model plan task");
        },
        // 16 model_plan_cancel: the plan's cancel flag, then the notice.
        [&](server::ModelPlanCancel m) {
            return cancel_flagged(c, c.plan_cancels, m.plan_id, "model plan cancel requested for ");
        },
        // 17 inventory_request: inventory_update.
        [&](server::InventoryRequest) { return inventory_request(c); },
        // 18 any other "type": nothing.
        [&](server::Other) { return nothing(); },
    };
    co_return co_await std::visit(table, std::move(read).value());
}

}  // namespace node::agent
