#pragma once
// The bundle on disk: every bundle file is downloaded over HTTPS and accepted only when its size
// and SHA-256 digest match the announcement. Assets ("assets/sha256/<digest>") live in a per-user
// content-addressed cache that outlives the job and are placed in the bundle folder by a hard link
// (a copy when linking fails); the four description files are downloaded into the bundle folder
// every time.
//
// A download streams to a uniquely named temporary file beside its destination while hashing, and
// only a verified file is renamed into place, so the cache holds nothing but verified entries and
// several node processes may share it. A download stops as soon as more bytes arrive than were
// announced, and its temporary file is removed on every failure, so leftovers never pile up.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/digest.hpp"
#include "core/error.hpp"
#include "graph/context.hpp"
#include "net/http_client.hpp"
#include "protocol/request_records.hpp"

namespace node::graph {

// Size and digest of a file, from the bytes read.
using FileIdentity = core::FileDigest;
using core::format_digest;

// QUORVANE_NODE_GRAPH_CACHE (even empty) + "assets/sha256"; else HOME +
// ".cache/quor.vane-node/graph-assets-v1/sha256"; else the temporary folder +
// "quor.vane-node/graph-assets-v1/sha256".
std::filesystem::path asset_cache_root(const Environment& env);

// The transfer client of every graph transfer: no redirects, https only, one 3600 s deadline, and
// the connect and inactivity limits of `timings`.
core::Result<net::HttpClient> relay_client(const rt::Timings& timings,
                                           const std::string& extra_ca_pem = {});

// Reads the file through the blocking pool in 1 MiB reads.
boost::asio::awaitable<core::Result<FileIdentity>> file_identity(rt::BlockingPool& pool,
                                                                 std::filesystem::path path);

// `destination` with its extension replaced by "download-<pid>-<nanoseconds>".
std::filesystem::path temporary_download_name(const std::filesystem::path& destination);

// Downloads `file.url` to `destination` and returns the bytes received; fails without leaving
// anything behind.
boost::asio::awaitable<core::Result<std::uint64_t>> download_verified_file(
    const net::HttpClient& client, rt::BlockingPool& pool, std::filesystem::path destination,
    const protocol::GraphBundleFile& file);

// Makes `destination` a hard link to `entry`, or a copy of it when linking fails.
boost::asio::awaitable<core::Status> link_or_copy(rt::BlockingPool& pool,
                                                  std::filesystem::path entry,
                                                  std::filesystem::path destination);

// The bundle phase: admission and placement of each file in request order, then the completeness
// test. Returns the bytes downloaded (cache hits add nothing).
boost::asio::awaitable<core::Result<std::uint64_t>> download_bundle(
    const net::HttpClient& client, rt::BlockingPool& pool,
    const std::vector<protocol::GraphBundleFile>& files, std::filesystem::path bundle_dir,
    std::filesystem::path cache_dir);

}  // namespace node::graph
