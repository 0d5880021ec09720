#pragma once
// The relay side of one node run: one relay connection at a time, a fixed wait between attempts,
// until the node is stopped or the saved sign-in is lost. Its progress reaches the console as
// "node:status" and "node:log" events.

#include "agent/node_config.hpp"
#include "agent/relay_app.hpp"
#include "core/error.hpp"
#include "run_context/stop_signal.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace node::agent {

// The device id a run uses: `device_id` as stored (not trimmed) when it holds any non-white-space
// character, else "node-" followed by `host_name` (the host name, or "unknown" when it cannot be
// read or is not UTF-8).
std::string effective_device_id(std::string_view device_id, std::string_view host_name);

// What the console is told when `ended`, the failure of one connection, means that the saved
// sign-in is lost: its message without the "auth_required:" prefix. The kind decides
// (deviceauth::Errc::auth_required, as the sign-in and the relay's 401 refusal give it), never the
// text: none for any other failure.
std::optional<std::string> lost_sign_in_message(const core::Error& ended);

// Runs the session loop until it ends; returns after the final "stopped" status was emitted.
boost::asio::awaitable<void> run_agent(App app, NodeConfig config, work_gate::DeviceWorkGate gate,
                                       run_context::StopSignal stop);

}  // namespace node::agent
