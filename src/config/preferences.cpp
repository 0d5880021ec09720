/*
 * Moves the settings record between memory and its file. Loading reads, parses, compares the
 * schema and normalises, giving up with the defaults at the first step that fails. Saving stamps
 * the schema, normalises, validates and serialises before it touches the disk. URL schemes are
 * checked only on saving.
 */
#include "config/preferences.hpp"

#include "config/atomic_write.hpp"
#include "config/private_file.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <optional>

// NODE_DEFAULT_RELAY_HOST and NODE_DEFAULT_VISTREL_HOST come from the build
// (src/config/CMakeLists.txt).

namespace node::config {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// Saving stamps this text and loading demands it, so changing it makes files already written load
// as the defaults.
constexpr std::string_view current_schema = "quor.vane.node.config.v1";

std::string trimmed_url(std::string_view url) {
    std::string_view t = core::trim(url);
    while (!t.empty() && t.back() == '/')
        t.remove_suffix(1);
    return std::string(t);
}

void normalize_models(std::vector<std::string>& models) {
    std::vector<std::string> kept;
    kept.reserve(models.size());
    for (const std::string& entry : models) {
        std::string_view t = core::trim(entry);
        if (!t.empty())
            kept.emplace_back(t);
    }
    // std::string compares its characters as unsigned bytes, so this is the UTF-8 byte order.
    std::stable_sort(kept.begin(), kept.end());
    // std::unique drops only adjacent repeats, so it depends on the sort before it. The entries "
    // b", "a", "" and "b" end as "a", "b".
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    models = std::move(kept);
}

}  // namespace

std::string default_schema() {
    return std::string(current_schema);
}
std::string default_relay_url() {
    return "wss://" NODE_DEFAULT_RELAY_HOST "/agent";
}
std::string default_vistrel_url() {
    return "https://" NODE_DEFAULT_VISTREL_HOST;
}

void normalize(NodePreferences& prefs) {
    prefs.relayUrl = trimmed_url(prefs.relayUrl);
    prefs.vistrelUrl = trimmed_url(prefs.vistrelUrl);
    prefs.deviceName = std::string(core::trim(prefs.deviceName));
    normalize_models(prefs.models);
    normalize_models(prefs.installedModels);
}

core::Status validate_url(std::string_view url, std::initializer_list<std::string_view> schemes,
                          std::string_view label) {
    const std::size_t sep = url.find("://");
    if (sep != std::string_view::npos) {
        const std::string_view scheme = url.substr(0, sep);
        for (std::string_view allowed : schemes)
            if (scheme == allowed)
                return {};
    }
    std::string message(label);
    message += " URL must use ";
    bool first = true;
    for (std::string_view allowed : schemes) {
        if (!first)
            message += " or ";
        message += allowed;
        first = false;
    }
    return core::Error(std::move(message));
}

core::Result<NodePreferences> read_preferences_text(std::string_view text) {
    return json::read_text<NodePreferences>(text);
}

core::Result<NodePreferences> read_preferences(const json::Value& value) {
    return json::read<NodePreferences>(value);
}

std::string preferences_file_text(const NodePreferences& prefs) {
    return json::to_text(prefs, json::Layout::Indented);
}

std::string preferences_reply_text(const NodePreferences& prefs) {
    return json::to_text(prefs, json::Layout::Compact);
}

NodePreferences load_preferences(const AppDirs& dirs) {
    auto path = preferences_path(dirs);
    if (!path)
        return {};
    // The reader needs this flag, but the result is not used: absent and unreadable files both
    // give the defaults.
    bool missing = false;
    auto bytes = read_private_file(*path, missing);
    if (!bytes.ok())
        return {};
    auto prefs = read_preferences_text(*bytes);
    if (!prefs)
        return {};
    // Byte for byte: a file of another format version, or one whose schema was edited by hand,
    // is not taken for this one.
    if (prefs->schema != current_schema)
        return {};
    // This changes only the record in memory; the file keeps its text until the next save.
    normalize(*prefs);
    return std::move(prefs).value();
}

// The record is taken by value, so the caller's own copy stays as it was and the normalised one
// comes back as the result.
core::Result<NodePreferences> save_preferences(const AppDirs& dirs, NodePreferences prefs) {
    prefs.schema = default_schema();
    // This must precede the checks, so that a URL with leading blanks is judged by its trimmed
    // form.
    normalize(prefs);
    NODE_CHECK(validate_url(prefs.relayUrl, {"ws", "wss"}, "Relay"));
    NODE_CHECK(validate_url(prefs.vistrelUrl, {"http", "https"}, "Vistrel"));
    // Serialising and finding the path come before the write, so a failure in either leaves the
    // old file alone.
    const std::string text = preferences_file_text(prefs);
    NODE_TRY(const fs::path path, preferences_path(dirs));
    NODE_CHECK(atomic_write_private(path, text));
    return prefs;
}

}  // namespace node::config
