#pragma once
// The live transcription registry of one relay connection, as the connection and the dispatcher
// see it. The real registry lives in the live transcription module, which sits above this one; the
// shell hands its factory to the relay options. The connection makes one registry per
// connection with the factory (a clone of the work gate and a sender of the outgoing queue), hands
// it every binary frame, runs the three live control messages through the dispatcher inside its
// read loop, and calls `cancel_all` at teardown.
//
// Every operation is called from the connection's read loop, one at a time; while one runs no
// further frame is read, which is how audio keeps its order and how a full audio queue pushes back
// on the relay.

#include "protocol/server_message.hpp"
#include "run_context/outgoing.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace node::work_gate {
class DeviceWorkGate;
}

namespace node::run_context {

// What `stop` delivers to a session: `Stop` for "asr_stream_stop" (transcribe what was sent, then
// finish), `Cancel` for "asr_stream_cancel" (abandon it).
enum class LiveStop { Stop, Cancel };

class LiveSessionRegistry {
public:
    virtual ~LiveSessionRegistry() = default;

    // Admits and starts a session, or sends the relay a refusal event for it.
    virtual boost::asio::awaitable<void> start(protocol::server::AsrStreamStart request) = 0;
    // Delivers `control` to the named session; an unknown id is ignored.
    virtual boost::asio::awaitable<void> stop(std::string session_id, LiveStop control) = 0;
    // One binary WebSocket frame: its audio goes to its session's queue, a bad frame fails its
    // session, anything else is dropped.
    virtual boost::asio::awaitable<void> feed_binary(std::string frame) = 0;
    // Tells every session to cancel (the connection has ended).
    virtual boost::asio::awaitable<void> cancel_all() = 0;
};

// Makes the registry of one connection.
using LiveRegistryFactory = std::function<std::shared_ptr<LiveSessionRegistry>(
    const work_gate::DeviceWorkGate& gate, OutgoingSender outgoing)>;

// A registry that ignores every control message and frame, for a node built without live
// transcription and for tests that do not exercise it. The node only offers live transcription to
// the relay when the engine reports it, and the shell then wires the real registry.
std::shared_ptr<LiveSessionRegistry> make_ignoring_registry();

}  // namespace node::run_context
