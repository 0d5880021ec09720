#pragma once
// From the worker's "run.json" to the run's artifact list. Every artifact path in the manifest is
// first rewritten to its place inside the run folder, refusing any path that leads outside it
// (links included); then each declared output and node artifact becomes one `GraphRunArtifact`
// once its file has the declared size and digest; the fixed report and manifest files follow when
// the worker left them; two artifacts may not share a name.
//
//     NODE_CO_CHECK(co_await normalize_manifest_paths(pool, manifest, run_dir));
//     NODE_CO_TRY(auto artifacts, co_await collect_artifacts(pool, manifest, run_dir));

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "protocol/result_records.hpp"
#include "rt/blocking_pool.hpp"

namespace node::graph {

namespace json = ::node::core::json;

// The place of `path` (absolute, or relative to `base`) inside `base`, as "/"-joined names, after
// both have been made canonical (links followed). Fails with the file-system error when either
// cannot be resolved, with "graph artifact escapes the run directory" (kind
// Errc::escapes_run_directory) when it lies outside.
boost::asio::awaitable<core::Result<std::string>> confined_relative_path(
    rt::BlockingPool& pool, std::filesystem::path base, std::filesystem::path path);

// Rewrites "path" of one artifact object to its confined place.
boost::asio::awaitable<core::Status> normalize_artifact_path(rt::BlockingPool& pool,
                                                             json::Value& artifact,
                                                             const std::filesystem::path& run_dir);

// Rewrites the paths of every artifact in "outputs" and in each node's "artifacts".
boost::asio::awaitable<core::Status> normalize_manifest_paths(rt::BlockingPool& pool,
                                                              json::Value& manifest,
                                                              const std::filesystem::path& run_dir);

// The member's text when it is a non-empty text, else "graph artifact is missing {name}".
core::Result<std::string> required_string(const json::Value& object, std::string_view name);

// One declared artifact, measured and checked against its declaration.
boost::asio::awaitable<core::Result<protocol::GraphRunArtifact>> verified_manifest_artifact(
    rt::BlockingPool& pool, const std::filesystem::path& run_dir, const json::Value& artifact,
    std::optional<std::string> replacement_name);

// Outputs, node artifacts node by node, then the fixed files present in the run folder.
boost::asio::awaitable<core::Result<std::vector<protocol::GraphRunArtifact>>> collect_artifacts(
    rt::BlockingPool& pool, const json::Value& manifest, const std::filesystem::path& run_dir);

}  // namespace node::graph
