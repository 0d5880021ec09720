#pragma once
// The executor release as the companion service describes it ("/api/node/executor-release"), and
// the checks on what the manifest names before anything is created or fetched: the build for the
// running system, a version that names exactly one folder, and a download that stays on the
// service's origin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"

namespace node::vistrel {

inline constexpr std::string_view release_schema = "vistrel.executor.release.v1";
inline constexpr std::string_view release_path = "/api/node/executor-release";

struct ReleaseArtifact {
    std::string platform;
    std::string architecture;
    std::uint64_t byte_count = 0;
    std::string sha256;
    std::string download_url;
};

NODE_JSON_RECORD(ReleaseArtifact, "struct ReleaseArtifact",
                 required("platform", &ReleaseArtifact::platform),
                 required("architecture", &ReleaseArtifact::architecture),
                 required("byte_count", &ReleaseArtifact::byte_count),
                 required("sha256", &ReleaseArtifact::sha256),
                 required("download_url", &ReleaseArtifact::download_url));

struct ReleaseManifest {
    std::string schema;
    std::string version;
    std::vector<ReleaseArtifact> artifacts;
};

NODE_JSON_RECORD(ReleaseManifest, "struct ReleaseManifest",
                 required("schema", &ReleaseManifest::schema),
                 required("version", &ReleaseManifest::version),
                 required("artifacts", &ReleaseManifest::artifacts));

struct PlatformWords {
    std::string_view platform;
    std::string_view architecture;
};

// The words of the running build: "linux" with "arm64" on 64-bit Arm, "amd64" on x86-64; none on
// other systems.
std::optional<PlatformWords> running_platform();

// The manifest from the answer's body; failures are "error decoding response body: " and the
// reader's description, or the unsupported-schema message.
core::Result<ReleaseManifest> read_manifest(std::string_view body);

// The first artifact for `words`, compared byte for byte; otherwise "No Vistrel executor for
// {platform} {architecture}".
core::Result<ReleaseArtifact> select_artifact(const ReleaseManifest& manifest,
                                              std::optional<PlatformWords> words);

// Refuses a version that is empty, begins with ".", holds "/" or a control character (a line break,
// NUL), or is a name the runtime folder uses itself (the record "runtime.json" and the temporary
// names of its saves): it must name exactly one folder of its own inside the runtime folder.
core::Status check_version_name(std::string_view version);

// The path the download is asked for: `download_url` with "/" put in front when it lacks one.
// Refused when it holds a control character, a space or a line break, or when the URL it makes
// with `origin` would lead to another scheme, host or port.
core::Result<std::string> download_path(std::string_view origin, std::string_view download_url);

}  // namespace node::vistrel
