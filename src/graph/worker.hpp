#pragma once
// A graph run from start to end: workspace and bundle checks, the bundle through the asset cache,
// the engine's graph worker as a child process whose JSON lines are forwarded as events while the
// run's cancel flag is watched, then "run.json", the artifacts and their upload, the run manifest
// and the metrics. The workspace is deleted on every way out.
//
//     auto [events, inbox] = rt::make_channel<json::Value>();
//     auto out = co_await graph::execute(ctx, job_id, files, upload_url_base,
//                                        std::move(events), cancel);
//
// A cancel ends the run with "graph job cancelled". While the bundle downloads or the artifacts
// and the run manifest upload, it ends the transfer at once (and no worker is started after it);
// while the worker runs, it asks the worker to stop with its own cancel command, then kills it.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "graph/context.hpp"
#include "proc/pipe.hpp"
#include "protocol/request_records.hpp"
#include "protocol/result_records.hpp"
#include "rt/cancel_flag.hpp"
#include "rt/channel.hpp"

namespace node::graph {

namespace json = ::node::core::json;

struct GraphRunOutput {
    std::vector<protocol::GraphRunArtifact> artifacts;
    json::Value run_manifest;  // "run.json" with its artifact paths rewritten
    protocol::GraphExecutionMetrics metrics;
};

// The run with every outside input given. It owns `events` and drops it when it returns, which
// closes the channel behind the last event.
boost::asio::awaitable<core::Result<GraphRunOutput>> execute_with_runtime(
    GraphContext& ctx, std::string engine, std::filesystem::path cache_dir, std::string job_id,
    std::vector<protocol::GraphBundleFile> bundle_files, std::string upload_url_base,
    rt::Sender<json::Value> events, rt::CancelReceiver cancel);

// The dispatcher's entry: the engine from the engine locator, the cache folder from
// `asset_cache_root`.
boost::asio::awaitable<core::Result<GraphRunOutput>> execute(
    GraphContext& ctx, std::string job_id, std::vector<protocol::GraphBundleFile> bundle_files,
    std::string upload_url_base, rt::Sender<json::Value> events, rt::CancelReceiver cancel);

// Resolves once the flag is (or becomes) true; never when its sender goes away unset.
boost::asio::awaitable<void> wait_for_cancel(const rt::CancelReceiver& cancel);

// The worker's standard error read to its end: the text, or the read error (bytes that are not
// UTF-8 anywhere in it are one). Only the last `proc::stderr_tail_bytes` bytes are kept, from the
// first whole character among them: the failure text quotes the end of what the worker wrote.
boost::asio::awaitable<core::Result<std::string>> read_worker_stderr(proc::OutputPipe pipe);

// Runs "graph worker cancel --run-dir <run> --json" to its end; every outcome is ignored.
boost::asio::awaitable<void> request_worker_cancel(GraphContext& ctx, std::string engine,
                                                   std::filesystem::path run_dir);

}  // namespace node::graph
