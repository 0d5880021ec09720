// Fuzzes the reading of the engine's live transcription events: each line of the input as one
// line of the engine's output. Nothing may crash. A line is either an accepted protocol-1 event or
// one of the two documented errors; an accepted event has a type the relay knows, and the
// "asr_stream_event" frame that forwards it is JSON carrying the very event the engine wrote.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "asr_stream/detail/engine_io.hpp"
#include "asr_stream/detail/events.hpp"
#include "core/json_reader.hpp"
#include "protocol/agent_message.hpp"

namespace {

namespace a = node::asr_stream;
namespace json = node::core::json;

constexpr std::string_view session_id = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";

void check_line(std::string_view line) {
    a::EventItem item = a::read_event_line(line);
    if (const auto* error = std::get_if<a::ReaderError>(&item)) {
        if (error->message != a::message::malformed && error->message != a::message::invalid_event)
            std::abort();
        return;
    }
    const json::Value& event = std::get<json::Value>(item);
    if (!a::valid_cli_event(event))
        std::abort();
    const std::string_view type = a::event_type(event);
    if (type != "ready" && type != "partial" && type != "commit" && type != "final" &&
        type != "error" && type != "stats")
        std::abort();

    const std::string frame = node::protocol::render(
        node::protocol::to_relay::AsrStreamEvent{std::string(session_id), event});
    auto sent = json::parse_value(frame);
    if (!sent || !sent->is_object())
        std::abort();
    const json::Value* forwarded = sent->find("event");
    const json::Value* id = sent->find("session_id");
    if (forwarded == nullptr || !(*forwarded == event) || id == nullptr || !id->is_string() ||
        id->as_string() != session_id)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        check_line(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
