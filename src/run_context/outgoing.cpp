/*
 * Renders a message before trying the queue and turns a refused send into an error status.
 */
#include "run_context/outgoing.hpp"

namespace node::run_context {

core::Status queue_message(const OutgoingSender& outgoing, const protocol::AgentMessage& message) {
    if (!outgoing.send(protocol::render(message))) {
        return core::Error(std::string(channel_closed_message));
    }
    return {};
}

}  // namespace node::run_context
