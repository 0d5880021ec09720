/*
 * Sends a run's artifacts to the relay, leaving out what the relay already holds, and puts the run
 * manifest in a separate call. One set of handled digests goes through the whole artifact list,
 * and the first error ends the list. For each new digest the relay's status decides between reuse,
 * one whole PUT and a row of parts. Whole files and parts both go out through
 * upload_artifact_bytes, which builds the headers and does the retries.
 */
#include "graph/upload.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/digest.hpp"
#include "core/json_writer.hpp"
#include "core/read_only_file.hpp"
#include "net/reason_phrase.hpp"
#include "rt/time.hpp"

namespace node::graph {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

bool has_control(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, the byte 0xC3 is -61 and would pass as less than 0x20, so
        // non-ASCII text would be refused. The cast makes it 195.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The first header whose value, taken from the worker's files, holds a control character.
std::optional<std::string_view> header_with_control(const protocol::GraphRunArtifact& artifact) {
    if (has_control(artifact.content_type))
        return "Content-Type";
    if (has_control(artifact.path))
        return "X-Artifact-Path";
    if (has_control(artifact.kind))
        return "X-Artifact-Kind";
    return std::nullopt;
}

// The headers of one PUT, in the order the relay expects them.
net::Headers artifact_headers(const protocol::GraphRunArtifact& artifact, std::uint64_t body_length,
                              const std::optional<PartDescription>& part) {
    net::Headers headers;
    headers.emplace_back("Content-Type", artifact.content_type);
    headers.emplace_back("Content-Length", std::to_string(body_length));
    // Size and digest here describe the whole artifact even when the body is one part. For the
    // second part of a 20 MiB artifact Content-Length is 8388608 and X-Artifact-Size is 20971520.
    headers.emplace_back("X-Artifact-Size", std::to_string(artifact.size_bytes));
    headers.emplace_back("X-Artifact-Sha256", artifact.sha256);
    headers.emplace_back("X-Artifact-Path", artifact.path);
    headers.emplace_back("X-Artifact-Kind", artifact.kind);
    if (part) {
        headers.emplace_back("X-Artifact-Part-Index", std::to_string(part->index));
        headers.emplace_back("X-Artifact-Part-Count", std::to_string(part->count));
        headers.emplace_back("X-Artifact-Part-Size", std::to_string(body_length));
        headers.emplace_back("X-Artifact-Part-Sha256", part->sha256);
    }
    return headers;
}

net::Headers json_headers() {
    net::Headers headers;
    headers.emplace_back("Content-Type", "application/json");
    return headers;
}

core::Status require_https(std::string_view base) {
    if (!base.starts_with("https://"))
        return core::Error("graph bundle URL must use HTTPS");
    return {};
}

}  // namespace

// Rounds up without first adding to the size, which could overflow: 20 MiB gives 2 + 1 = 3 parts,
// 16 MiB gives 2, and 0 gives 0.
std::uint64_t part_count(std::uint64_t size) {
    return size / kPartSize + (size % kPartSize != 0);
}

// The index must be below part_count(size), or the subtraction wraps to a huge value. For 20 MiB,
// index 2 gives min(8, 20 - 16) = 4 MiB.
std::uint64_t part_size(std::uint64_t size, std::uint64_t index) {
    return std::min(kPartSize, size - index * kPartSize);
}

std::string upload_base(std::string_view upload_url_base) {
    while (upload_url_base.ends_with('/'))
        upload_url_base.remove_suffix(1);
    return std::string(upload_url_base);
}

boost::asio::awaitable<core::Result<std::optional<ArtifactUploadStatus>>> artifact_upload_status(
    const net::HttpClient& client, std::string_view base,
    const protocol::GraphRunArtifact& artifact) {
    std::string url = std::string(base) + "/artifact-uploads/" + artifact.sha256;
    // Arguments of a co_await are named first: g++ 12 mishandles temporaries inside co_await
    // expressions (it can destroy them twice).
    net::Request request("GET", std::move(url));
    const std::string failed = "graph artifact upload status failed for " + artifact.name;
    auto sent = co_await client.send(std::move(request));
    if (!sent)
        co_return net::name_timed_out(std::move(sent).error(), failed);
    net::Response response = std::move(*sent);
    // A 404 is a normal answer, meaning that the relay holds nothing for this digest. It must be
    // tested before the general check, which would turn it into an error.
    if (response.status == 404)
        co_return std::optional<ArtifactUploadStatus>();
    if (!response.success())
        co_return core::Error(failed + ": " + net::status_text(response.status));
    NODE_CO_TRY(ArtifactUploadStatus status, json::read_text<ArtifactUploadStatus>(response.body));
    co_return std::optional<ArtifactUploadStatus>(std::move(status));
}

boost::asio::awaitable<core::Status> upload_artifact_bytes(
    const net::HttpClient& client, const rt::Timings& timings, std::string_view base,
    const protocol::GraphRunArtifact& artifact, net::RequestBody bytes,
    std::optional<PartDescription> part) {
    auto failed = [&](const std::string& why) {
        return core::Error("graph artifact upload failed for " + artifact.name + ": " + why);
    };
    // These values come from the worker's files; a control character would split or forge a
    // header line, so the artifact is refused instead of sent.
    if (auto header = header_with_control(artifact)) {
        co_return failed(std::string(*header) + " value holds a control character");
    }
    // Worked out from the body itself, since the same number goes into Content-Length and the part
    // size header. Both file bodies built in upload_artifact state their length, so the fallback
    // to 0 does not arise there.
    std::uint64_t body_length = 0;
    if (const auto* s = std::get_if<std::string>(&bytes))
        body_length = s->size();
    if (const auto* f = std::get_if<net::FileBody>(&bytes))
        body_length = f->length.value_or(0);

    net::Headers headers = artifact_headers(artifact, body_length, part);
    std::string url = std::string(base) + "/artifacts/" + encode_path_segment(artifact.name);

    // Three attempts have two pauses between them: waits[0] comes before the second attempt and
    // waits[1] before the third.
    const std::array<rt::Timings::ms, 2> waits = {timings.graph_upload_retry_first,
                                                  timings.graph_upload_retry_second};
    std::string last_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            co_await rt::sleep(waits[attempt - 1]);
        // Only the status matters: the answer's body is never read.
        net::Request request("PUT", url, headers, bytes);
        // The request is moved away here, so each attempt builds a new one from copies. Moving the
        // headers or the body into the first request would leave nothing for a retry.
        auto response = co_await client.open(std::move(request));
        if (!response) {
            // No answer at all is treated like a passing server error: the reason is kept and the
            // next attempt follows.
            last_error = response.error().message();
            continue;
        }
        unsigned code = response->head().status;
        if (response->head().success())
            co_return core::Status{};
        last_error = "HTTP " + net::status_text(code);
        // 429 and the 5xx codes may clear up with time. Any other failure, such as 403, ends the
        // loop at once, because the same request would be repeated unchanged.
        bool retry = code == 429 || (code >= 500 && code <= 599);
        if (!retry)
            break;
    }
    // Reached after the third failed attempt or a status not worth retrying; only the last reason
    // is reported.
    co_return failed(last_error);
}

// The digest is marked as handled before anything is sent. That holds because upload_artifacts
// stops at the first error, so no later artifact can be skipped on the strength of a failed
// upload. A skipped artifact returns zero counters, so its content is not counted twice.
boost::asio::awaitable<core::Result<UploadCounters>> upload_artifact(
    const UploadTarget& target, std::set<std::string>& handled,
    const protocol::GraphRunArtifact& artifact) {
    UploadCounters counters;
    // Identical content is uploaded once, whatever its names.
    if (!handled.insert(artifact.sha256).second)
        co_return counters;
    NODE_CO_CHECK(require_https(target.upload_url_base));
    std::string base = upload_base(target.upload_url_base);

    NODE_CO_TRY(std::optional<ArtifactUploadStatus> status,
                co_await artifact_upload_status(target.client, base, artifact));
    // Reuse below relies on this answer, so it must describe the same digest and size as the local
    // record.
    if (status &&
        (status->sha256 != artifact.sha256 || status->size_bytes != artifact.size_bytes)) {
        co_return core::Error("relay returned mismatched upload status for " + artifact.name);
    }
    if (status && status->complete) {
        counters.bytes_reused += artifact.size_bytes;
        // A complete artifact may come with an empty part list; it then counts as one part, as a
        // whole PUT does.
        counters.parts_reused += std::max<std::uint64_t>(1, status->parts.size());
        co_return counters;
    }

    // The file is opened once: its parts are hashed and sent from this one descriptor, so what the
    // digests describe is what goes out, whatever happens to the name meanwhile. The recorded path
    // is canonical, so a link in its place is refused rather than followed; a fixed file that the
    // worker left as a link is read from the target that its collection checked.
    auto source = target.sources.find(artifact.path);
    fs::path path =
        source != target.sources.end() ? source->second : target.run_dir / artifact.path;
    // Opening a file can block, so it runs on the pool. The lambda may refer to path because this
    // coroutine stays suspended until the pool is done.
    NODE_CO_TRY(std::shared_ptr<const core::ReadOnlyFile> file, co_await target.pool.run([&] {
        return core::ReadOnlyFile::open(path, core::ReadOnlyFile::Links::refuse_last);
    }));
    const std::uint64_t size = artifact.size_bytes;
    // Exactly 8 MiB still goes out whole; one byte more makes two parts.
    if (size <= kPartSize) {
        // A small artifact goes out whole, streamed from the open file: no copy of it is held in
        // memory, and each attempt reads it again from the start.
        net::RequestBody body(net::FileBody(file, 0, size));
        // Left empty so that artifact_headers writes no part headers.
        std::optional<PartDescription> whole;
        NODE_CO_CHECK(co_await upload_artifact_bytes(target.client, target.timings, base, artifact,
                                                     std::move(body), std::move(whole)));
        counters.bytes_uploaded += size;
        counters.parts_uploaded += 1;
        co_return counters;
    }

    // The size is above kPartSize here, so there are at least two parts and hashing part 0 is
    // always valid.
    const std::uint64_t count = part_count(size);
    // The parts the relay holds can be matched by index only if it cuts the artifact into the same
    // number of parts.
    if (status && status->part_count != count) {
        co_return core::Error("relay has an incompatible multipart contract for " + artifact.name);
    }
    // Keyed by index, so the order in the relay's answer does not matter. If an index is repeated,
    // the later entry wins, and one beyond the last part is never looked up.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> known;
    if (status) {
        for (auto& p : status->parts)
            known[p.index] = {p.size_bytes, std::move(p.sha256)};
    }
    auto hash_part = [&](std::uint64_t index) -> boost::asio::awaitable<core::Result<std::string>> {
        co_return co_await target.pool.run([&file, size, index] {
            return file->sha256_of_range(index * kPartSize, part_size(size, index));
        });
    };

    // Each pass of the loop starts with digest holding the digest of part i. This line sets that
    // up for part 0, and each pass that goes on to another part must renew it.
    NODE_CO_TRY(std::string digest, co_await hash_part(0));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t length = part_size(size, i);
        const bool last = i + 1 == count;
        auto held = known.find(i);
        // Length and digest must both match; a part held with other content is sent again.
        if (held != known.end() && held->second.first == length && held->second.second == digest) {
            counters.bytes_reused += length;
            counters.parts_reused += 1;
            if (!last) {
                // Nothing is being sent in this pass, so the next digest is simply waited for. The
                // last part has no successor to hash.
                NODE_CO_TRY(std::string next, co_await hash_part(i + 1));
                digest = std::move(next);
            }
            continue;
        }
        std::optional<PartDescription> part(PartDescription{i, count, digest});
        net::RequestBody range(net::FileBody(file, i * kPartSize, length));
        // Calling the coroutine does not start it; an asio awaitable runs only once it is awaited,
        // below. That allows the same upload to run alone or beside the hashing.
        auto send = upload_artifact_bytes(target.client, target.timings, base, artifact,
                                          std::move(range), std::move(part));
        if (last) {
            NODE_CO_CHECK(co_await std::move(send));
        } else {
            // The next part's digest is worked out on the pool while this part is on the wire.
            core::Status sent;
            // A Result has to start with something; this error is replaced when the hashing
            // finishes.
            core::Result<std::string> next = core::Error("the next part was not hashed");
            // Both coroutines return void and store their outcome outside. A failed upload is thus
            // a value, not an exception, and the combined wait still lets the hashing finish.
            auto sending = [&]() -> boost::asio::awaitable<void> {
                sent = co_await std::move(send);
            };
            auto hashing = [&]() -> boost::asio::awaitable<void> {
                next = co_await hash_part(i + 1);
            };
            co_await (sending() && hashing());
            // If both sides failed, the upload's error is the one reported.
            NODE_CO_CHECK(std::move(sent));
            if (!next)
                co_return std::move(next).error();
            digest = std::move(*next);
        }
        counters.bytes_uploaded += length;
        counters.parts_uploaded += 1;
    }
    co_return counters;
}

boost::asio::awaitable<core::Result<UploadCounters>> upload_artifacts(
    const UploadTarget& target, const std::vector<protocol::GraphRunArtifact>& artifacts) {
    UploadCounters total;
    std::set<std::string> handled;
    for (const auto& artifact : artifacts) {
        NODE_CO_TRY(UploadCounters done, co_await upload_artifact(target, handled, artifact));
        total += done;
    }
    co_return total;
}

boost::asio::awaitable<core::Status> upload_run_manifest(const net::HttpClient& client,
                                                         std::string_view upload_url_base,
                                                         const json::Value& manifest) {
    // With an empty artifact list the check in upload_artifact never runs, so the base is checked
    // here as well.
    NODE_CO_CHECK(require_https(upload_url_base));
    std::string url = upload_base(upload_url_base) + "/run-manifest";
    net::Request request("PUT", std::move(url), json_headers(), json::to_text(manifest));
    const std::string failed = "graph run manifest upload failed";
    auto opened = co_await client.open(std::move(request));
    if (!opened)
        co_return net::name_timed_out(std::move(opened).error(), failed);
    // The head of the answer is enough to decide; the body is not read.
    if (!opened->head().success())
        co_return core::Error(failed + ": " + net::status_text(opened->head().status));
    co_return core::Status{};
}

}  // namespace node::graph
