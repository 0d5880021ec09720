#include "agent/connection.hpp"

#include "core/json_reader.hpp"

namespace node::agent {

bool is_live_asr_control(std::string_view frame) {
    // Every other frame is told apart without reading it: a kind word of live control shows
    // as it is unless its letters are escaped, and an escape needs a backslash.
    if (frame.find("asr_stream_") == std::string_view::npos &&
        frame.find('\\') == std::string_view::npos)
        return false;
    auto value = core::json::parse_value(frame);
    if (!value || !value->is_object())
        return false;
    const auto& members = value->object();
    auto type = members.find("type");
    if (type == members.end() || !type->second.is_string())
        return false;
    const std::string& word = type->second.as_string();
    return word == "asr_stream_start" || word == "asr_stream_stop" || word == "asr_stream_cancel";
}

}  // namespace node::agent
