#pragma once
// The relay message dispatcher: runs one text frame of the relay. The connection awaits it in its
// read loop for the three live control kinds and runs it in a message task of its own for every
// other frame; the message task turns a returned error into one "node:log" error line.

#include "agent/detail/connection_context.hpp"
#include "agent/request_runners.hpp"
#include "core/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace node::agent {

// Parses `text` as a relay message and runs it. Fails with the reader's error for an unreadable
// frame, "channel closed" when a reply meets a closed queue, and the errors of the kinds
// themselves; never answers the relay about a failure of its own frame handling.
boost::asio::awaitable<core::Status> handle_server_message(ConnectionContext ctx, std::string text);

// The same with the given runners behind the request kinds (the one above uses
// `engine_runners(ctx.app)`).
boost::asio::awaitable<core::Status> handle_server_message(ConnectionContext ctx, std::string text,
                                                           SharedRunners runners);

}  // namespace node::agent
