#pragma once
// The common frame of the five gated request kinds (job, chat, transcription, embedding, tool) and
// the console's "node:job" event. A frame waits for the device work gate as "relay" with the
// request id, tells the console the request started, runs the kind's body, queues the body's one
// reply, tells the console how it ended and gives the gate back, in exactly that order: the relay
// has the reply before the console hears of the end, and the next heavy request starts only after
// both.

#include "agent/detail/connection_context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "protocol/agent_message.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace node::agent {

// What a gated request shows the console when it starts.
struct JobStart {
    std::string job_id;
    std::string kind;  // "image", "music", "video", "text", "asr", "embed" or "tool"
    std::string client_id;
    std::string prompt;
    std::optional<std::string> model;  // null when absent
};

// The one reply of a body; `success` says whether it is the kind's success message.
struct Reply {
    protocol::AgentMessage message;
    bool success = false;
};

// The body of one gated kind. `failure` builds the kind's error reply for a body that ends by
// throwing, so that the relay still gets its one answer.
struct GatedBody {
    std::function<boost::asio::awaitable<Reply>()> run;
    std::function<Reply(std::string error)> failure;
};

// One gated request as the dispatcher hands it to the frame.
struct GatedRequest {
    JobStart start;
    GatedBody body;
};

// True for the cancellation of the task itself (operation_aborted), which ends no body: it
// unwinds the task.
bool is_cancellation(const std::exception& e);

// The "node:job" payloads (members in sorted key order, as every generic object is written).
core::json::Value started_event(const JobStart& start);
core::json::Value ended_event(const std::string& job_id, const std::string& kind, bool success);
core::json::Value graph_started_event(const std::string& job_id, const std::string& client_id);
core::json::Value plan_started_event(const std::string& plan_id, std::size_t model_count);

// Runs one gated request. Fails only when the reply cannot be queued ("channel closed"); the
// permit is released on every way out.
boost::asio::awaitable<core::Status> run_request_frame(const ConnectionContext& ctx,
                                                       GatedRequest request);

}  // namespace node::agent
