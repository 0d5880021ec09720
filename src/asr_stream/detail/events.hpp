#pragma once
// What a live transcription session tells the relay: every event travels as one `asr_stream_event`
// text frame with the session id and the event object. Engine events are forwarded as the engine
// wrote them (re-written from their parsed form, members in ascending order of their names) once
// `valid_cli_event` accepts them; the node makes only two events of its own, the error event and
// the cancel event. The codes and messages of every live error are here too.

#include "core/json_value.hpp"
#include "run_context/outgoing.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace node::asr_stream {

// The live error codes.
namespace code {
inline constexpr std::string_view unsupported_stream = "unsupported_stream";
inline constexpr std::string_view node_busy = "node_busy";
inline constexpr std::string_view subprocess_failed = "subprocess_failed";
inline constexpr std::string_view frame_sequence_error = "frame_sequence_error";
inline constexpr std::string_view backpressure_exceeded = "backpressure_exceeded";
inline constexpr std::string_view idle_timeout = "idle_timeout";
inline constexpr std::string_view invalid_cli_event = "invalid_cli_event";
inline constexpr std::string_view stop_timeout = "stop_timeout";
}  // namespace code

// Their fixed messages; the ones with a value inserted are built where they are raised.
namespace message {
inline constexpr std::string_view unsupported_stream = "protocol v1 requires pcm-s16le at 16000 Hz";
inline constexpr std::string_view slot_busy = "node inference slot is busy";
inline constexpr std::string_view session_exists = "node already has a live ASR session";
inline constexpr std::string_view backpressure = "node audio queue exceeded five seconds";
inline constexpr std::string_view idle = "no audio received for 30 seconds";
inline constexpr std::string_view stop_timeout = "quor.vane did not finish within 15 seconds";
inline constexpr std::string_view line_too_long = "CLI JSONL event exceeded 64 KiB";
inline constexpr std::string_view malformed = "CLI emitted malformed JSONL";
inline constexpr std::string_view invalid_event = "CLI emitted an invalid protocol-v1 event";
}  // namespace message

// {"code", "message", "protocol": 1, "type": "error"}.
core::json::Value error_event(std::string_view code, std::string_view message);
// {"protocol": 1, "reason": "cancelled", "type": "final"}.
core::json::Value cancel_event();

// True for an accepted protocol-1 engine event: an object whose "protocol" is the unsigned
// integer 1 (1.0 is not), whose "type" is one the engine may send, and which holds that type's
// members with their JSON types. Further members are allowed.
bool valid_cli_event(const core::json::Value& event);

// The "type" of an accepted event.
std::string_view event_type(const core::json::Value& event);

// Queues the event for the relay; a closed queue drops it without a report.
void send_event(const run_context::OutgoingSender& outgoing, std::string_view session_id,
                core::json::Value event);
void send_error(const run_context::OutgoingSender& outgoing, std::string_view session_id,
                std::string_view code, std::string_view message);

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
std::uint64_t now_ms();

}  // namespace node::asr_stream
