/*
 * Renders a relay message and queues it; a refused send becomes the channel-closed error.
 */
#include "agent/outgoing.hpp"

namespace node::agent {

core::Status queue_message(const OutgoingSender& outgoing, const protocol::AgentMessage& message) {
    if (!outgoing.send(protocol::render(message))) {
        return core::Error(std::string(channel_closed_message));
    }
    return {};
}

}  // namespace node::agent
