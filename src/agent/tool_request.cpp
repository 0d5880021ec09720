// Tool requests. The relay hears that the plug-in is starting before it runs, then gets one
// "tool_result" with the uploaded artifacts and the plug-in's output, or one "tool_error".

#include "agent/detail/request_kinds.hpp"

#include <string>
#include <utility>

namespace node::agent {

namespace {

namespace to_relay = protocol::to_relay;
namespace server = protocol::server;
using boost::asio::awaitable;

constexpr const char* running_plugin = "running plugin";

Reply tool_failure(const server::ToolRequest& tool, std::string error) {
    return Reply{to_relay::ToolError{tool.tool_id, tool.owner_user_id, std::move(error)}, false};
}

awaitable<Reply> run_tool_request(ConnectionContext ctx, SharedRunners runners,
                                  server::ToolRequest tool) {
    // Whether the queue took it is not checked: a closed queue shows at the reply.
    (void)run_context::queue_message(
        ctx.outgoing, to_relay::ToolProgress{tool.tool_id, 0, 1, std::string(running_plugin)});
    auto output = co_await runners->run_tool(tool.request, tool.tool_id, tool.upload_url_base);
    if (!output)
        co_return tool_failure(tool, output.error().message());
    co_return Reply{
        to_relay::ToolResult{tool.tool_id, tool.owner_user_id, std::move(output->artifacts),
                             std::move(output->output), std::move(output->summary)},
        true};
}

}  // namespace

GatedRequest tool_request(const ConnectionContext& ctx, SharedRunners runners,
                          server::ToolRequest tool) {
    JobStart start{tool.tool_id, "tool", tool.client_id,
                   tool.request.plugin + " " + tool.request.command, tool.request.plugin};
    GatedBody body;
    server::ToolRequest ids;
    ids.tool_id = tool.tool_id;
    ids.owner_user_id = tool.owner_user_id;
    body.failure = [ids = std::move(ids)](std::string error) {
        return tool_failure(ids, std::move(error));
    };
    body.run = [ctx, runners = std::move(runners), tool = std::move(tool)]() {
        return run_tool_request(ctx, runners, tool);
    };
    return GatedRequest{std::move(start), std::move(body)};
}

}  // namespace node::agent
