#pragma once
// What the console page makes of the node's events, as far as the window layer needs to know it to
// keep events back from a hidden window.

#include <string_view>

namespace node::shell {

// True for an event whose payload is all the page keeps of it, so that a later event of the same
// name leaves nothing of it behind: the node's status, the companion supervisor's status and the
// executor runtime's status. A node status that asks for a new sign-in is more: the page signs the
// user out on it, which a later status does not undo, so it always reaches the page.
bool is_whole_state_event(std::string_view name, std::string_view json_text);

}  // namespace node::shell
