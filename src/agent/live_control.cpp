#include "agent/connection.hpp"

#include "core/json_reader.hpp"

namespace node::agent {

bool is_live_asr_control(std::string_view frame) {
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
