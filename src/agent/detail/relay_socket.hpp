#pragma once
// Opening the relay's WebSocket for one connection: a fresh access token from the saved sign-in,
// the upgrade to the configured URL with the bearer token as the one header the node adds, and the
// relay's refusal of the upgrade turned into the failures the session loop tells apart.

#include "agent/node_config.hpp"
#include "agent/relay_app.hpp"
#include "core/error.hpp"
#include "net/websocket.hpp"
#include "run_context/stop_signal.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace node::agent {

// The socket, or: the sign-in's failure unchanged; the URL's, header's, transport's or TLS error;
// "relay connection set-up timed out after {n} s ({phase})" once the set-up limit has passed;
// "auth_required: saved session was rejected; sign in with Quorlande again" (of the kind
// deviceauth::Errc::auth_required, like the sign-in's own such failures) for a 401 answer; the
// WebSocket client's refusal text for any other answer. None when the stop signal turned true
// first: the set-up then ends where it stands, except for a token refresh whose request has gone
// out, which is awaited (within its own limits) so that its answer is saved.
boost::asio::awaitable<std::optional<core::Result<net::WebSocket>>> open_relay_socket(
    const RelayApp& app, const NodeConfig& config, const run_context::StopSignal& stop);

}  // namespace node::agent
