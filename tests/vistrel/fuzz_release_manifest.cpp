// Fuzzes the reading of the companion service's executor release manifest and the checks on what
// it names before anything is created or fetched. Nothing may crash; a failure is one of the
// documented texts; the build chosen is one for the words asked; a version that passes names
// exactly one folder inside the runtime folder; and a download path that passes is asked for on
// the service's own origin, as the very request target the manifest named.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_url.hpp"
#include "vistrel/client.hpp"
#include "vistrel/release.hpp"

namespace {

namespace v = node::vistrel;

void check_selection(const v::ReleaseManifest& manifest, std::optional<v::PlatformWords> words) {
    auto chosen = v::select_artifact(manifest, words);
    if (!chosen) {
        if (chosen.error().message().empty())
            std::abort();
        return;
    }
    if (!words || chosen->platform != words->platform ||
        chosen->architecture != words->architecture)
        std::abort();
}

void check_version(std::string_view version) {
    if (!v::check_version_name(version))
        return;
    const std::filesystem::path runtime = "/config/runtime";
    const std::filesystem::path folder = runtime / std::string(version);
    if (folder.parent_path() != runtime || folder.filename() != std::string(version) ||
        folder.lexically_normal().parent_path() != runtime)
        std::abort();
}

void check_download(std::string_view origin, std::string_view download_url) {
    auto path = v::download_path(origin, download_url);
    if (!path) {
        if (path.error().message().empty())
            std::abort();
        return;
    }
    if (path->empty() || path->front() != '/')
        std::abort();
    for (char c : *path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            std::abort();
    }
    // The installer sends the request to the origin followed by the path.
    auto base = node::net::parse_http_url(origin);
    auto sent = node::net::parse_http_url(std::string(origin) + *path);
    if (!base || !sent || !base->same_origin(*sent))
        std::abort();
    if (sent->target != path->substr(0, path->find('#')))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = v::read_manifest(body);
    if (!manifest) {
        const std::string& message = manifest.error().message();
        if (!message.starts_with(v::decoding_failure_message) &&
            message != "Vistrel executor release manifest has an unsupported schema")
            std::abort();
        return 0;
    }
    if (manifest->schema != v::release_schema)
        std::abort();

    check_selection(*manifest, v::running_platform());
    check_selection(*manifest, v::PlatformWords{"linux", "amd64"});
    check_selection(*manifest, v::PlatformWords{"linux", "arm64"});
    check_selection(*manifest, std::nullopt);
    check_version(manifest->version);
    for (const v::ReleaseArtifact& artifact : manifest->artifacts) {
        check_download("http://127.0.0.1:18081", artifact.download_url);
        check_download("https://[::1]", artifact.download_url);
    }
    return 0;
}
