#pragma once
// The input files of a tool run. The relay hands each asset over as a signed HTTPS URL; the node
// downloads them into the workspace's "inputs" folder and then rewrites the asset references in
// the request's `inputs` to local paths:
//
//     {"$asset": 1}                 -> the path of the second download
//     {"$assetDirectory": [2, 0]}   -> the folder input-groups/group-2-0, holding links to the
//                                      third and the first download under their own names

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "net/http_client.hpp"
#include "protocol/request_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::rt {
class BlockingPool;
}

namespace node::plugins {

namespace json = ::node::core::json;

// The local file name of asset `index`: its number counted from 1 with at least three digits, "-",
// and the last path component of its name (or of its URL without the query, or "asset.bin") with
// every character but ASCII letters, digits, "-", "." and "_" mapped to "_". The number keeps two
// assets of the same name apart; the mapping keeps the name one harmless path component.
std::string safe_asset_name(std::uint64_t index, const std::optional<std::string>& name,
                            const std::optional<std::string>& url);

// Every character of `text` but ASCII letters, digits, "-", "." and "_" replaced by "_" (one per
// Unicode scalar value; invalid UTF-8 counts as U+FFFD).
std::string map_file_name(std::string_view text);

// Reads one asset index of a reference: a non-negative integer below `count`.
core::Result<std::uint64_t> asset_index(const json::Value& value, std::string_view key,
                                        std::size_t count);

// Rewrites every asset reference in `value`, depth first; folder references make their group
// folders under `groups_folder`. The first failure ends the rewriting.
core::Status resolve_asset_references(json::Value& value,
                                      const std::vector<std::filesystem::path>& asset_paths,
                                      const std::filesystem::path& groups_folder);

// Downloads every asset, one after another, into `inputs_folder`; the local paths in asset order.
// A download that runs out of time fails with "tool input asset {i} download failed for {file
// name}: " and the client's text.
boost::asio::awaitable<core::Result<std::vector<std::filesystem::path>>> materialize_tool_assets(
    const net::HttpClient& client, const std::vector<protocol::ToolInputAsset>& assets,
    std::filesystem::path inputs_folder, rt::BlockingPool* pool);

}  // namespace node::plugins
