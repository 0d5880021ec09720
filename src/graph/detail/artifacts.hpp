#pragma once
// From the worker's "run.json" to the run's artifact list. Every artifact path in the manifest is
// first rewritten to its place inside the run folder, refusing any path that leads outside it
// (links included); then each declared output and node artifact becomes one `GraphRunArtifact`
// once its file has the declared size and digest; the fixed report and manifest files follow when
// the worker left them; two artifacts may not share a name.
//
// A fixed file keeps its fixed name as its path also when the worker left it as a link. Such a
// link is followed while its target lies in the job's own folders (the run folder and the bundle
// folder); one that leads anywhere else is left out, and the run notes which one and why.
//
//     NODE_CO_CHECK(co_await normalize_manifest_paths(pool, manifest, run_dir));
//     NODE_CO_TRY(auto collected, co_await collect_artifacts(pool, manifest, {run_dir, bundle}));

#include <filesystem>
#include <map>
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

// The job's folders that a fixed file's link may lead into.
struct JobFolders {
    std::filesystem::path run;
    std::filesystem::path bundle;
};

struct CollectedArtifacts {
    // Outputs, node artifacts node by node, then the fixed files present in the run folder.
    std::vector<protocol::GraphRunArtifact> records;
    // The checked file to read for each record whose `path` names a link, by that path; every
    // other record's bytes are those of the run folder joined with its path.
    std::map<std::string, std::filesystem::path> sources;
    // One line for the node's log per fixed file that was present but left out, naming it and
    // telling why.
    std::vector<std::string> left_out;
};

boost::asio::awaitable<core::Result<CollectedArtifacts>> collect_artifacts(
    rt::BlockingPool& pool, const json::Value& manifest, const JobFolders& folders);

}  // namespace node::graph
