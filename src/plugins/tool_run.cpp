#include "plugins/tool_run.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "plugins/detail/artifacts.hpp"
#include "plugins/detail/assets.hpp"
#include "plugins/detail/file_ops.hpp"
#include "plugins/detail/workspace.hpp"
#include "plugins/discovery.hpp"
#include "proc/collect.hpp"

#include <utility>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace node::plugins {

namespace {

core::Result<fs::path> plugin_executable(const std::string& plugin, const PluginOptions& options) {
    // The name comes from the request, so it is checked before it can choose an environment
    // variable or a file.
    NODE_CHECK(check_plugin_name(plugin));
    auto binary = resolve_plugin_binary(plugin, options);
    if (!binary) {
        return core::Error("plugin " + plugin + " is not installed: no executable of that name " +
                           "was found and " + override_variable(plugin) + " is not set");
    }
    return std::move(*binary);
}

// The command comes first on the plug-in's command line, before the node's own options; one that
// begins with "-" would be read as an option (a second "--output-dir", "--help") rather than name
// what to run, so outside input could change what the run does.
core::Status check_command(const std::string& command) {
    if (command.starts_with('-')) {
        return core::Error("invalid plugin command \"" + command +
                           "\": it must not begin with \"-\"");
    }
    return {};
}

// Built outside the coroutine: g++ 12 cannot put a braced list into a coroutine frame.
proc::Command plugin_command(const fs::path& executable, const std::string& command,
                             const Workspace& ws, const std::string& tool_id,
                             const PluginOptions& options) {
    proc::Command c(executable.string(), {command, "--request-json", ws.request_file.string(),
                                          "--output-dir", ws.root.string(), "--run-id", tool_id});
    c.env = options.child_env;
    return c;
}

// Standard error is preferred and standard output is used only when that is blank; if both are
// blank, the text is empty.
std::string failure_text(const proc::Output& output) {
    std::string err = core::decode_utf8_lossy(output.err);
    std::string_view text = core::trim(err);
    if (!text.empty())
        return std::string(text);
    std::string out = core::decode_utf8_lossy(output.out);
    return std::string(core::trim(out));
}

}  // namespace

// Keeps one member: {"tool": "x", "n": 1} gives {"tool": "x"}.
std::optional<json::Value> tool_summary(const json::Value& output) {
    const json::Value* tool = output.find("tool");
    if (tool == nullptr)
        return std::nullopt;
    return json::Value(json::Object{{"tool", *tool}});
}

asio::awaitable<core::Result<ToolRunOutput>> run_tool(protocol::ToolRequest request,
                                                      std::string tool_id,
                                                      std::string upload_url_base,
                                                      PluginOptions options) {
    NODE_CO_TRY(fs::path executable, plugin_executable(request.plugin, options));
    NODE_CO_CHECK(check_command(request.command));
    NODE_CO_TRY(Workspace ws, co_await prepare_workspace(options.temp_dir, tool_id, options.pool));

    NODE_CO_TRY(auto client, net::HttpClient::make_transfer(options.timings, options.extra_ca_pem));
    NODE_CO_TRY(auto asset_paths,
                co_await materialize_tool_assets(client, request.assets, ws.inputs, options.pool));

    NODE_CO_CHECK(resolve_asset_references(request.inputs, asset_paths, ws.groups));
    for (std::size_t i = 0; i < asset_paths.size() && i < request.assets.size(); ++i) {
        request.assets[i].path = path_text(asset_paths[i]);
        request.assets[i].url.reset();
    }
    std::string request_text = protocol::tool_request_json(request);
    NODE_CO_CHECK(co_await on_pool(
        options.pool, [&] { return write_whole_file(ws.request_file, request_text); }));

    NODE_CO_TRY(proc::Output finished, co_await proc::run_collect(plugin_command(
                                           executable, request.command, ws, tool_id, options)));
    if (!finished.status.success()) {
        co_return core::Error("plugin " + request.plugin + " " + request.command +
                              " failed: " + failure_text(finished));
    }

    json::Value output;
    if (auto printed = json::parse_value(finished.out); printed.ok()) {
        output = std::move(*printed);
    } else {
        NODE_CO_TRY(std::string run_text,
                    co_await on_pool(options.pool, [&] { return read_whole_file(ws.run_file); }));
        NODE_CO_TRY(output, json::parse_value(run_text));
    }

    NODE_CO_TRY(auto collected, parse_artifacts(output, ws.root));
    ToolRunOutput result;
    for (auto& artifact : collected) {
        NODE_CO_CHECK(co_await upload_artifact(artifact, upload_url_base, options.timings,
                                               options.extra_ca_pem));
        result.artifacts.push_back(std::move(artifact.artifact));
    }
    if (result.artifacts.empty()) {
        co_return core::Error("plugin completed without uploadable artifacts");
    }
    result.summary = tool_summary(output);
    result.output = std::move(output);
    co_return result;
}

asio::awaitable<core::Result<ToolRunOutput>> run_tool(protocol::ToolRequest request,
                                                      std::string tool_id,
                                                      std::string upload_url_base) {
    co_return co_await run_tool(std::move(request), std::move(tool_id), std::move(upload_url_base),
                                PluginOptions::from_process());
}

}  // namespace node::plugins
