#include "agent/dispatcher.hpp"

#include "agent/inventory.hpp"
#include "config/preferences.hpp"
#include "core/json_value.hpp"

#include <boost/url/parse.hpp>

#include <string>
#include <utility>
#include <variant>

namespace node::agent {

namespace {

namespace json = core::json;
namespace server = protocol::server;
using boost::asio::awaitable;

// The host of the build's default relay endpoint, named in the refusal of an "auth_result".
std::string relay_service_host() {
    auto url = boost::urls::parse_absolute_uri(config::default_relay_url());
    if (!url)
        return {};
    return std::string(url->host());
}

void log_info(const ConnectionContext& ctx, std::string message) {
    emit(*ctx.app, "node:log", json::Object{{"level", "info"}, {"message", std::move(message)}});
}

awaitable<core::Status> on_auth_result(const ConnectionContext& ctx, const server::AuthResult& m) {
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
    co_return core::Error("auth_required: relay rejected this node; check its fleet access in " +
                          relay_service_host());
}

awaitable<core::Status> on_inventory_request(const ConnectionContext& ctx) {
    Inventory inventory = co_await collect_inventory(*ctx.app, ctx.models);
    protocol::to_relay::InventoryUpdate update{
        std::move(inventory.capabilities), std::move(inventory.system),
        std::move(inventory.runtime), std::move(inventory.capacity)};
    co_return queue_message(ctx.outgoing, update);
}

// graph_cancel and model_plan_cancel: the run's flag when it is registered, the notice always.
core::Status cancel_flagged(const ConnectionContext& ctx, CancelMap& map, const std::string& id,
                            std::string notice) {
    map.cancel(id);
    log_info(ctx, std::move(notice) + id);
    return {};
}

}  // namespace

awaitable<core::Status> handle_server_message(ConnectionContext ctx, std::string text) {
    auto read = protocol::read_server_message(text);
    if (!read)
        co_return std::move(read).error();
    protocol::ServerMessage message = std::move(read).value();

    if (auto* m = std::get_if<server::AuthResult>(&message))
        co_return co_await on_auth_result(ctx, *m);
    if (std::holds_alternative<server::InventoryRequest>(message)) {
        co_return co_await on_inventory_request(ctx);
    }
    if (auto* m = std::get_if<server::Cancel>(&message)) {
        log_info(ctx, "cancel requested for " + m->job_id);
        co_return core::Status{};
    }
    if (auto* m = std::get_if<server::AsrCancel>(&message)) {
        log_info(ctx, "ASR cancel requested for " + m->asr_id);
        co_return core::Status{};
    }
    if (auto* m = std::get_if<server::EmbedCancel>(&message)) {
        log_info(ctx, "embed cancel requested for " + m->embed_id);
        co_return core::Status{};
    }
    if (auto* m = std::get_if<server::ToolCancel>(&message)) {
        log_info(ctx, "tool cancel requested for " + m->tool_id);
        co_return core::Status{};
    }
    if (auto* m = std::get_if<server::GraphCancel>(&message)) {
        co_return cancel_flagged(ctx, *ctx.graph_cancels, m->job_id, "graph cancel requested for ");
    }
    if (auto* m = std::get_if<server::ModelPlanCancel>(&message)) {
        co_return cancel_flagged(ctx, *ctx.plan_cancels, m->plan_id,
                                 "model plan cancel requested for ");
    }
    if (auto* m = std::get_if<server::AsrStreamStart>(&message)) {
        co_await ctx.live_sessions->start(std::move(*m));
        co_return core::Status{};
    }
    if (auto* m = std::get_if<server::AsrStreamStop>(&message)) {
        co_await ctx.live_sessions->stop(std::move(m->session_id), LiveStop::Stop);
        co_return core::Status{};
    }
    if (auto* m = std::get_if<server::AsrStreamCancel>(&message)) {
        co_await ctx.live_sessions->stop(std::move(m->session_id), LiveStop::Cancel);
        co_return core::Status{};
    }
    // Every other kind (the request kinds come with their bodies) and unknown kinds: nothing.
    co_return core::Status{};
}

}  // namespace node::agent
