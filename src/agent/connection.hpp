#pragma once
// One WebSocket session of the node with the relay, from the upgrade request to the last cleanup.

#include "agent/node_config.hpp"
#include "agent/relay_app.hpp"
#include "agent/session.hpp"
#include "core/error.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace node::agent {

// The text of the failure of a connection whose upgrade the relay refused with 401; the failure is
// of the kind deviceauth::Errc::auth_required.
inline constexpr std::string_view session_rejected_message =
    "auth_required: saved session was rejected; sign in with Quorlande again";

// Serves one connection until the relay closes it, the stream ends, a read fails or the stop
// signal turns true. Set-up failures (sign-in, URL, transport, upgrade, the set-up limit) end it
// with their error; a stop during the set-up ends it at once, with success.
boost::asio::awaitable<core::Status> connect_and_serve(const App& app, const NodeConfig& config,
                                                       std::string device_id,
                                                       const work_gate::DeviceWorkGate& gate,
                                                       run_context::StopSignal stop);

// True when `frame` is a JSON object whose "type" is "asr_stream_start", "asr_stream_stop" or
// "asr_stream_cancel"; false for everything else, text that is not JSON included.
bool is_live_asr_control(std::string_view frame);

}  // namespace node::agent
