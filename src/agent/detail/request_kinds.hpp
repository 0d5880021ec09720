#pragma once
// The request kinds the dispatcher routes: the five gated kinds, each as its console start and
// its body for the request frame, and the two kinds that run as tasks of their own (graph runs
// and model plans), which the dispatcher registers and starts without waiting for them.

#include "agent/detail/connection_context.hpp"
#include "agent/detail/request_frame.hpp"
#include "agent/request_runners.hpp"
#include "protocol/server_message.hpp"
#include "rt/cancel_flag.hpp"

#include <boost/asio/awaitable.hpp>

namespace node::agent {

// A generation job: progress while the engine works, then the output inline or uploaded, and one
// "result".
GatedRequest job_request(const ConnectionContext& ctx, SharedRunners runners,
                         protocol::server::Job job);

// Chat, embeddings and whole-file transcription: one engine run each, one reply each.
GatedRequest chat_request(const ConnectionContext& ctx, SharedRunners runners,
                          protocol::server::ChatRequest chat);
GatedRequest embed_request(const ConnectionContext& ctx, SharedRunners runners,
                           protocol::server::EmbedRequest embed);
GatedRequest asr_request(const ConnectionContext& ctx, SharedRunners runners,
                         protocol::server::AsrRequest asr);

// A tool run: "tool_progress" ("running plugin"), then "tool_result" or "tool_error".
GatedRequest tool_request(const ConnectionContext& ctx, SharedRunners runners,
                          protocol::server::ToolRequest tool);

// The graph job task: the gate, the started event, the run with its events forwarded, one
// "graph_result" or "graph_error", then its cancel entry removed and the gate given back. The
// entry goes also when the task ends any other way, so the id can be used again.
boost::asio::awaitable<void> graph_job_task(ConnectionContext ctx, SharedRunners runners,
                                            protocol::server::GraphRequest request,
                                            rt::CancelReceiver cancel);

// The model plan task: the gate as "model-plan:<id>", the started event, the plan with its
// phases forwarded, the installed models, one "model_plan_result"; the entry and the gate as for
// a graph run.
boost::asio::awaitable<void> model_plan_task(ConnectionContext ctx, SharedRunners runners,
                                             protocol::server::ModelPlanRequest request,
                                             rt::CancelReceiver cancel);

}  // namespace node::agent
