/*
 * Writes a tool request as indented JSON, driven by ToolRequest's field table.
 */
#include "protocol/request_records.hpp"

namespace node::protocol {

std::string tool_request_json(const ToolRequest& request) {
    return json::to_text(request, json::Layout::Indented);
}

}  // namespace node::protocol
