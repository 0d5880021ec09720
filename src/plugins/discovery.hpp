#pragma once
// Tool plug-ins: executables whose file names begin with "quor-", found in the folders along PATH,
// the home folder's ".local/bin" and "bin", and the fixed system folders. Each is asked for its
// manifest ("manifest --json"), which becomes the `PluginCapability` the node advertises. Nothing
// is cached: every call looks at the file system and the plug-ins afresh.
//
// The relay names the plug-in of a tool run, so the name decides which program the node starts.
// Only a plug-in name (beginning with "quor-", without "/") that has an override variable or was
// found by the folder scan resolves to a program; any other name resolves to nothing, and the tool
// run fails instead of handing the name to a PATH search.

#include "core/error.hpp"
#include "core/record.hpp"
#include "plugins/options.hpp"
#include "protocol/node_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::plugins {

namespace json = ::node::core::json;

inline constexpr std::string_view plugin_prefix = "quor-";

struct ManifestCommand {
    std::string name;
};
NODE_JSON_RECORD(ManifestCommand, "struct ManifestCommand",
                 required("name", &ManifestCommand::name));

// What a plug-in prints for "manifest --json".
struct PluginManifest {
    std::string name;
    std::optional<std::string> version;
    std::vector<ManifestCommand> commands;
    std::vector<std::string> capabilities;
    std::optional<std::string> executable;
    std::optional<std::string> description;
};
NODE_JSON_RECORD(PluginManifest, "struct PluginManifest", required("name", &PluginManifest::name),
                 optional("version", &PluginManifest::version),
                 with_default("commands", &PluginManifest::commands),
                 with_default("capabilities", &PluginManifest::capabilities),
                 optional("executable", &PluginManifest::executable),
                 optional("description", &PluginManifest::description));

// The folders scanned, in order: every PATH entry (empty ones included), then ".local/bin" and
// "bin" under HOME, then the system folders. A folder listed twice is scanned twice.
std::vector<std::filesystem::path> search_folders(const PluginOptions& options);

// The plug-in executables present, in scan order, at most one per file name (the first folder
// wins). Never fails: unreadable folders and entries are passed over.
std::vector<std::filesystem::path> executable_candidates(const PluginOptions& options);

// "quor-up" -> "QUOR_UP_BIN".
std::string override_variable(std::string_view plugin);

// Fails unless `plugin` may name a plug-in at all: it begins with "quor-" and holds no "/" (nor a
// NUL byte, which would cut the name short).
core::Status check_plugin_name(std::string_view plugin);

// The executable to start for `plugin`: the trimmed override variable when it holds something,
// else the first candidate of exactly that file name, else none.
std::optional<std::filesystem::path> resolve_plugin_binary(std::string_view plugin,
                                                           const PluginOptions& options);

// The capability from a manifest and the candidate it came from.
protocol::PluginCapability capability_from(PluginManifest manifest,
                                           const std::filesystem::path& candidate);

// Asks `candidate` for its manifest. None when it cannot be started, does not end with status 0
// within the manifest query limit, or prints anything but one manifest object. A query that runs
// past the limit is killed (with its process group) and reaped before this returns.
boost::asio::awaitable<std::optional<PluginManifest>> manifest_for(std::filesystem::path candidate,
                                                                   PluginOptions options);

// Every candidate with a readable manifest whose name is not blank, in candidate order; the
// queries run one after another. Never fails.
boost::asio::awaitable<std::vector<protocol::PluginCapability>> discover_plugins(
    PluginOptions options);
boost::asio::awaitable<std::vector<protocol::PluginCapability>> discover_plugins();

}  // namespace node::plugins
