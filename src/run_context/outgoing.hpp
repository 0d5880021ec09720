#pragma once
// The outgoing queue of one relay connection. Every message the node sends the relay is one text
// frame holding one `AgentMessage` rendered as compact JSON, so the queue carries the rendered
// text: producers render in their own task, and the writer task, the queue's only reader, writes
// each text as it comes. The queue is an unbounded rt channel: enqueueing never waits and fails
// only once the writer has ended (or the connection closed the queue at teardown).

#include "core/error.hpp"
#include "protocol/agent_message.hpp"
#include "rt/channel.hpp"

#include <string>
#include <string_view>

namespace node::run_context {

// One outgoing text frame.
using OutgoingFrame = std::string;
using OutgoingSender = rt::Sender<OutgoingFrame>;
using OutgoingReceiver = rt::Receiver<OutgoingFrame>;

// The failure text of every enqueue on a closed queue.
inline constexpr std::string_view channel_closed_message = "channel closed";

// Renders `message` and puts it on the queue; fails with "channel closed" when the queue no
// longer takes frames.
core::Status queue_message(const OutgoingSender& outgoing, const protocol::AgentMessage& message);

// The same for a variant held on its own, so a large member need not be moved into a variant.
template <protocol::AgentMessageKind V>
core::Status queue_message(const OutgoingSender& outgoing, const V& message) {
    if (!outgoing.send(protocol::render(message)))
        return core::Error(std::string(channel_closed_message));
    return {};
}

}  // namespace node::run_context
