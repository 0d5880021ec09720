#pragma once
// One tool request of the relay, end to end: the plug-in executable, a fresh workspace with the
// downloaded input assets, "request.json", one run of the plug-in, its JSON output (standard
// output, else "run.json"), and the upload of every artifact the output declares.
//
// The plug-in is started as
//     <executable> <command> --request-json <workspace>/request.json --output-dir <workspace>
//                  --run-id <tool id>
// with its output captured and no time limit; it is never killed by the node.

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "plugins/options.hpp"
#include "protocol/request_records.hpp"
#include "protocol/result_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace node::plugins {

namespace json = ::node::core::json;

struct ToolRunOutput {
    std::vector<protocol::ToolArtifact> artifacts;  // uploaded, in upload order; never empty
    json::Value output;                             // the plug-in's output as read
    std::optional<json::Value> summary;             // {"tool": ...} when the output has "tool"
};

// The summary of an output: an object with the output's member "tool" alone, when it has one.
std::optional<json::Value> tool_summary(const json::Value& output);

// Fails with the failure's one message text, which the relay gets in "tool_error".
boost::asio::awaitable<core::Result<ToolRunOutput>> run_tool(protocol::ToolRequest request,
                                                             std::string tool_id,
                                                             std::string upload_url_base,
                                                             PluginOptions options);
boost::asio::awaitable<core::Result<ToolRunOutput>> run_tool(protocol::ToolRequest request,
                                                             std::string tool_id,
                                                             std::string upload_url_base);

}  // namespace node::plugins
