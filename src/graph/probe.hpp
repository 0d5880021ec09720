#pragma once
// What the local graph worker offers, for the node's capabilities: the worker's own description
// ("graph worker probe --json"), its node catalog ("graph catalog --json") and the digests the
// asset cache already holds, so the relay can prefer nodes that need not download an asset again.
// The probe never fails: a worker that cannot be run or answers badly means no graph worker.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "graph/context.hpp"
#include "protocol/graph_worker_records.hpp"

namespace node::graph {

inline constexpr std::size_t kMaxCachedDigests = 4096;

// Names of the regular files (links not followed) in `cache_dir` that are 64 lowercase hexadecimal
// characters, at most 4096 of them, sorted. Empty when the folder cannot be listed.
boost::asio::awaitable<std::vector<std::string>> cached_asset_digests(
    rt::BlockingPool& pool, std::filesystem::path cache_dir);

// The engine is resolved by the engine locator, as for every engine run.
boost::asio::awaitable<std::optional<protocol::GraphWorkerCapabilities>> probe(GraphContext& ctx);

}  // namespace node::graph
