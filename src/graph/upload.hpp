#pragma once
// Sending a finished run's artifacts and its manifest to the relay's upload endpoints.
//
// Resumable and content-addressed: before an artifact goes out the node asks what the relay holds
// for its digest. A complete artifact is not sent again; one of at most 8 MiB goes whole in one
// PUT; a larger one goes in 8 MiB parts, of which only those the relay lacks (or holds with another
// digest) are sent. Each part's digest travels in a header, so it must be known before the part's
// PUT: the next part is hashed from the file while the current one is being sent, and every part is
// streamed from the file, so at most one small artifact is ever held in memory. Byte uploads are
// tried up to three times; status requests and the manifest once.
//
// Header values that come from the worker's files (path, kind, content type) are checked before
// anything is sent: one holding a control character fails that artifact's upload.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/path_segment.hpp"
#include "core/record.hpp"
#include "net/http_client.hpp"
#include "protocol/result_records.hpp"
#include "rt/blocking_pool.hpp"
#include "rt/timings.hpp"

namespace node::graph {

namespace json = ::node::core::json;
using core::encode_path_segment;

inline constexpr std::uint64_t kPartSize = 8388608;  // 8 MiB

struct ArtifactUploadPart {
    std::uint64_t index = 0;
    std::uint64_t size_bytes = 0;
    std::string sha256;
};
NODE_JSON_RECORD(ArtifactUploadPart, "struct ArtifactUploadPart",
                 required("index", &ArtifactUploadPart::index),
                 required("size_bytes", &ArtifactUploadPart::size_bytes),
                 required("sha256", &ArtifactUploadPart::sha256));

// What the relay holds for one digest.
struct ArtifactUploadStatus {
    std::string sha256;
    bool complete = false;
    std::uint64_t size_bytes = 0;
    std::uint64_t part_count = 0;
    std::vector<ArtifactUploadPart> parts;
};
NODE_JSON_RECORD(ArtifactUploadStatus, "struct ArtifactUploadStatus",
                 required("sha256", &ArtifactUploadStatus::sha256),
                 required("complete", &ArtifactUploadStatus::complete),
                 required("size_bytes", &ArtifactUploadStatus::size_bytes),
                 required("part_count", &ArtifactUploadStatus::part_count),
                 required("parts", &ArtifactUploadStatus::parts));

// One part of a multipart upload: index counted from 0, the part count, the part's digest.
struct PartDescription {
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    std::string sha256;
};

// The four counters of a run's upload phase.
struct UploadCounters {
    std::uint64_t bytes_uploaded = 0;
    std::uint64_t parts_uploaded = 0;
    std::uint64_t bytes_reused = 0;
    std::uint64_t parts_reused = 0;

    UploadCounters& operator+=(const UploadCounters& o) {
        bytes_uploaded += o.bytes_uploaded;
        parts_uploaded += o.parts_uploaded;
        bytes_reused += o.bytes_reused;
        parts_reused += o.parts_reused;
        return *this;
    }
    friend bool operator==(const UploadCounters&, const UploadCounters&) = default;
};

// How an artifact of `size` bytes is split: ceil(size / 8 MiB) parts, only the last shorter.
std::uint64_t part_count(std::uint64_t size);
std::uint64_t part_size(std::uint64_t size, std::uint64_t index);

// The upload URL base without its trailing "/" characters.
std::string upload_base(std::string_view upload_url_base);

// Where and how one run uploads.
struct UploadTarget {
    const net::HttpClient& client;
    rt::BlockingPool& pool;
    rt::Timings timings;
    std::string upload_url_base;  // as the request gave it
    std::filesystem::path run_dir;
    // The checked file behind each artifact path that names a link (`CollectedArtifacts`).
    std::map<std::string, std::filesystem::path> sources{};
};

// GET base/artifact-uploads/<digest>: none on 404, the status on 2xx.
boost::asio::awaitable<core::Result<std::optional<ArtifactUploadStatus>>> artifact_upload_status(
    const net::HttpClient& client, std::string_view base,
    const protocol::GraphRunArtifact& artifact);

// PUT base/artifacts/<name> with the artifact's headers (and the part's, for a part), retried.
boost::asio::awaitable<core::Status> upload_artifact_bytes(
    const net::HttpClient& client, const rt::Timings& timings, std::string_view base,
    const protocol::GraphRunArtifact& artifact, net::RequestBody bytes,
    std::optional<PartDescription> part);

// One artifact; `handled` holds the digests already handled in this run, which are skipped.
boost::asio::awaitable<core::Result<UploadCounters>> upload_artifact(
    const UploadTarget& target, std::set<std::string>& handled,
    const protocol::GraphRunArtifact& artifact);

// Every artifact in list order.
boost::asio::awaitable<core::Result<UploadCounters>> upload_artifacts(
    const UploadTarget& target, const std::vector<protocol::GraphRunArtifact>& artifacts);

// PUT base/run-manifest with the manifest as compact JSON; one attempt.
boost::asio::awaitable<core::Status> upload_run_manifest(const net::HttpClient& client,
                                                         std::string_view upload_url_base,
                                                         const json::Value& manifest);

}  // namespace node::graph
