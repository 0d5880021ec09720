#pragma once
// The live transcription registry of one relay connection: admission of a session (`start`), the
// stop and cancel requests (`stop`), the feed of binary audio frames into a session's queue
// (`feed_binary`) and the cancellation of every session when the connection ends (`cancel_all`).
// Each admitted session holds the device work gate's permit and runs one streaming engine process
// in a session task of its own (engine_run.hpp), which removes its entry when the run is over.
//
// The connection calls the registry from its read loop, one call at a time, so that control
// messages and audio keep their order. A control message in a form the read loop does not
// recognise (the array form) comes through a message task instead; the registry's map is guarded
// by a lock never held across a wait, and admission through the gate still lets only one session
// in at a time.

#include "asr_stream/detail/session_control.hpp"
#include "quorvane/engine_environment.hpp"
#include "run_context/live_sessions.hpp"
#include "run_context/outgoing.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace node::run_context {
struct AppHandle;
}

namespace node::asr_stream {

// What a registry takes from the node beside the gate and the outgoing queue.
struct LiveOptions {
    // Where the engine is looked for, anew for every session.
    quorvane::EngineEnvironment engine_env = quorvane::EngineEnvironment::from_process();
    SessionLimits limits;
};

// The engine's arguments for a session: the streaming transcription command, then "--language"
// and `language` unchanged when it is not blank.
std::vector<std::string> stream_engine_args(const std::optional<std::string>& language);

class LiveAsrSessions final : public run_context::LiveSessionRegistry {
public:
    LiveAsrSessions(work_gate::DeviceWorkGate gate, run_context::OutgoingSender outgoing,
                    LiveOptions options);

    boost::asio::awaitable<void> start(protocol::server::AsrStreamStart request) override;
    boost::asio::awaitable<void> stop(std::string session_id,
                                      run_context::LiveStop control) override;
    boost::asio::awaitable<void> feed_binary(std::string frame) override;
    boost::asio::awaitable<void> cancel_all() override;

    // Queues a node-made error event for `session_id`.
    void send_error(const std::string& session_id, std::string_view code,
                    std::string_view message) const;

    // How many sessions the registry holds now.
    std::size_t session_count() const;

    // The registry entry of a session; the engine run holds the other ends of its queue and values.
    struct ActiveSession {
        AudioSender audio;
        ControlSender control;
        std::shared_ptr<AudioClock> clock;
        QueuedBytes queued_bytes;
        std::uint32_t last_sequence = 0;
    };
    // The map outlives the registry while a session task still holds it.
    struct Sessions {
        mutable std::mutex mutex;
        std::map<std::string, ActiveSession, std::less<>> map;
        // Set by `cancel_all`: a session admitted by a start that was still under way when the
        // connection ended is cancelled as soon as it is registered, so none outlives it.
        bool connection_ended = false;
    };

private:
    work_gate::DeviceWorkGate gate_;
    run_context::OutgoingSender outgoing_;
    LiveOptions options_;
    std::shared_ptr<Sessions> sessions_;
};

// The options of a node run: the engine environment it is given and the waits of its application
// handle.
LiveOptions live_options(const run_context::AppHandle& app, quorvane::EngineEnvironment engine_env);

// The factory the shell puts into the relay options: one registry per connection.
//
//     relay.live_sessions =
//         asr_stream::live_registry_factory(asr_stream::live_options(app, relay.engine_env));
run_context::LiveRegistryFactory live_registry_factory(LiveOptions options);

}  // namespace node::asr_stream
