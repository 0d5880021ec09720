#pragma once
// What the console page makes of the node's events, as far as the window layer needs to know it to
// keep events back from a hidden window and to tell a reloaded page where things stand; and the
// one event that tells the page whether the work gate is drained.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "shell/detail/shell.hpp"

namespace node::shell {

// The work gate's state for the console: {"draining": true} or {"draining": false}.
inline constexpr std::string_view gate_event = "node:gate";

// True for an event whose payload is all the page keeps of it, so that a later event of the same
// name leaves nothing of it behind: the node's status, the companion supervisor's status, the
// executor runtime's status and the work gate's state. A node status that asks for a new sign-in
// is more: the page signs the user out on it, which a later status does not undo, so it always
// reaches the page.
bool is_whole_state_event(std::string_view name, std::string_view json_text);

// Sends `gate_event` each time the work gate turns drained (a drain or a stop) or accepting again
// (a resume or a start). A gate that was never drained is not reported: a page assumes as much.
// Runs until the runtime ends.
boost::asio::awaitable<void> report_gate(std::shared_ptr<const Shell> shell);

}  // namespace node::shell
