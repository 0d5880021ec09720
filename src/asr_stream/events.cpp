/*
 * Builds the node's own events, checks the engine's and wraps both in the relay's message form.
 * The check looks at the protocol number first, then at the type, then at the members that type
 * needs; the reader calls it before an event can reach the run. Sending renders the message to
 * text and puts it on the connection's outgoing queue without waiting.
 */
#include "asr_stream/detail/events.hpp"

#include "protocol/agent_message.hpp"

#include <chrono>

namespace node::asr_stream {

namespace json = core::json;

namespace {

// Like the two tests below it takes the result of a lookup as it is, so a missing member fails the
// same way as one of the wrong type.
bool is_uint(const json::Value* v) {
    return v != nullptr && v->kind() == json::Kind::UInt;
}
bool is_string(const json::Value* v) {
    return v != nullptr && v->is_string();
}
bool is_number(const json::Value* v) {
    return v != nullptr && v->is_number();
}

bool transcript_members(const json::Value& e) {
    return is_string(e.find("utteranceId")) && is_uint(e.find("revision")) &&
           is_string(e.find("text")) && is_uint(e.find("startMs")) && is_uint(e.find("endMs"));
}

}  // namespace

json::Value error_event(std::string_view code, std::string_view message) {
    return json::Object{{"code", json::Value(code)},
                        {"message", json::Value(message)},
                        {"protocol", 1},
                        {"type", "error"}};
}

// Has the shape of an engine's "final", so the relay sees a cancelled session end with the same
// event type as a completed one.
json::Value cancel_event() {
    return json::Object{{"protocol", 1}, {"reason", "cancelled"}, {"type", "final"}};
}

bool valid_cli_event(const json::Value& e) {
    const json::Value* protocol = e.find("protocol");
    if (!is_uint(protocol) || protocol->as_u64() != 1)
        return false;
    const json::Value* type = e.find("type");
    if (!is_string(type))
        return false;
    const std::string& word = type->as_string();
    // The engine must confirm the very format that `start` demands and the command line names; any
    // other answer is refused and ends the session.
    if (word == "ready") {
        const json::Value* rate = e.find("sampleRate");
        const json::Value* format = e.find("inputFormat");
        return is_uint(rate) && rate->as_u64() == 16000 && is_string(format) &&
               format->as_string() == "pcm-s16le";
    }
    if (word == "partial" || word == "commit")
        return transcript_members(e);
    if (word == "final")
        return is_string(e.find("reason"));
    if (word == "error")
        return is_string(e.find("code")) && is_string(e.find("message"));
    // The latency may be any JSON number, while the two audio figures must be unsigned integers.
    if (word == "stats")
        return is_number(e.find("decodeLatencyMs")) && is_uint(e.find("audioMs")) &&
               is_uint(e.find("queuedAudioMs"));
    // An unknown type is refused, not skipped: the reader turns it into an error, on which the run
    // kills the engine.
    return false;
}

// The view points into the event and is valid only while that event lives unmoved. It is empty
// when there is no string "type".
std::string_view event_type(const json::Value& event) {
    const json::Value* type = event.find("type");
    return is_string(type) ? std::string_view(type->as_string()) : std::string_view();
}

void send_event(const run_context::OutgoingSender& outgoing, std::string_view session_id,
                json::Value event) {
    protocol::to_relay::AsrStreamEvent message{std::string(session_id), std::move(event)};
    // A closed queue means the connection's writer has ended: the event is lost, as is every
    // later one of this connection.
    (void)outgoing.send(protocol::render(message));
}

void send_error(const run_context::OutgoingSender& outgoing, std::string_view session_id,
                std::string_view code, std::string_view message) {
    send_event(outgoing, session_id, error_event(code, message));
}

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Cast to unsigned, a negative count would become a huge time.
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace node::asr_stream
