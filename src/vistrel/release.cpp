#include "vistrel/release.hpp"

#include "config/abandoned_temps.hpp"
#include "core/json.hpp"
#include "net/http_url.hpp"
#include "vistrel/client.hpp"
#include "vistrel/detail/runtime_record.hpp"

namespace node::vistrel {

// Decided when the node is compiled, not when it runs: an x86-64 build reports "amd64" wherever it
// is started.
std::optional<PlatformWords> running_platform() {
#if defined(__linux__) && defined(__aarch64__)
    return PlatformWords{"linux", "arm64"};
#elif defined(__linux__) && defined(__x86_64__)
    return PlatformWords{"linux", "amd64"};
#else
    return std::nullopt;
#endif
}

core::Result<ReleaseManifest> read_manifest(std::string_view body) {
    auto manifest = core::json::read_text<ReleaseManifest>(body);
    if (!manifest.ok()) {
        return core::Error(std::string(decoding_failure_message) + ": " +
                           manifest.error().message());
    }
    if (manifest->schema != release_schema)
        return core::Error("Vistrel executor release manifest has an unsupported schema");
    return manifest;
}

core::Result<ReleaseArtifact> select_artifact(const ReleaseManifest& manifest,
                                              std::optional<PlatformWords> words) {
    if (!words)
        return core::Error("No Vistrel executor for this system");
    for (const ReleaseArtifact& a : manifest.artifacts) {
        if (a.platform == words->platform && a.architecture == words->architecture)
            return a;
    }
    return core::Error("No Vistrel executor for " + std::string(words->platform) + " " +
                       std::string(words->architecture));
}

namespace {

// C0 controls and DEL as bytes, and the C1 controls U+0080-U+009F in their UTF-8 form.
bool holds_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

// The runtime folder holds the record and, while it is saved, the record's temporary siblings; a
// version folder of such a name would stand in their way (or be taken for a leftover and removed).
bool runtime_folder_uses(std::string_view name) {
    return name == runtime_record_name || config::temp_writer(runtime_record_name, name);
}

}  // namespace

core::Status check_version_name(std::string_view version) {
    if (version.empty() || version.starts_with('.') ||
        version.find('/') != std::string_view::npos || holds_control_character(version) ||
        runtime_folder_uses(version)) {
        return core::Error("Vistrel executor release version cannot name an install folder");
    }
    return {};
}

core::Result<std::string> download_path(std::string_view origin, std::string_view download_url) {
    for (char c : download_url) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return core::Error("Vistrel executor download URL is invalid");
    }
    // The slash keeps the text out of the host: "host" with ".other/x" gives "host/.other/x", not
    // "host.other/x".
    std::string path =
        download_url.starts_with('/') ? std::string(download_url) : "/" + std::string(download_url);
    auto base = net::parse_http_url(origin);
    auto full = net::parse_http_url(std::string(origin) + path);
    if (!base.ok() || !full.ok())
        return core::Error("Vistrel executor download URL is invalid");
    if (!base->same_origin(*full))
        return core::Error("Vistrel executor download URL leads away from " + base->origin());
    return path;
}

}  // namespace node::vistrel
