#pragma once
// Text chat: one engine run per "chat_request". The messages become one prompt of turns
// ("User: ...", "Assistant: ...", "role: ..." for other roles, a blank line between turns) and a
// system text; the engine's trimmed standard output is the reply.

#include "core/error.hpp"
#include "protocol/request_records.hpp"
#include "quorvane/engine_environment.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace node::quorvane {

core::Result<std::vector<std::string>> build_chat_args(const protocol::ChatRequest& request);

// The reply text. Failures: the builder's, the engine's start failure, "quor.vane text chat
// failed: " with the trimmed standard error, "quor.vane text chat returned an empty response".
boost::asio::awaitable<core::Result<std::string>> chat_text(
    protocol::ChatRequest request, EngineEnvironment env = EngineEnvironment::from_process());

}  // namespace node::quorvane
