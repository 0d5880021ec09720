#include "vistrel/credentials.hpp"

#include "config/atomic_write.hpp"
#include "config/device_id.hpp"
#include "config/preferences.hpp"
#include "config/private_file.hpp"
#include "core/json.hpp"
#include "vistrel/detail/redacted_reader.hpp"

namespace node::vistrel {

namespace json = core::json;

namespace {

ExecutorCredentials default_record(const config::AppDirs& dirs) {
    const config::NodePreferences prefs = config::load_preferences(dirs);
    ExecutorCredentials record;
    // Must be set, because read_credentials_text refuses a saved record with any other schema.
    record.schema = std::string(credentials_schema);
    record.base_url = prefs.vistrelUrl;
    record.device_id = config::load_or_create_device_id(dirs);
    record.device_name = prefs.deviceName;
    record.installed_models = prefs.installedModels;
    return record;
}

}  // namespace

std::string view_reply_text(const LocalPairingView& view) {
    return json::to_text(view);
}

std::string credentials_file_text(const ExecutorCredentials& record) {
    return json::to_text(record, json::Layout::Indented);
}

core::Result<ExecutorCredentials> read_credentials_text(std::string_view text) {
    auto record = read_text_redacted<ExecutorCredentials>(text);
    if (!record.ok())
        return core::Error("Invalid Vistrel credential file: " + record.error().message());
    if (record->schema != credentials_schema) {
        return core::Error("Vistrel credential file schema must be " +
                           std::string(credentials_schema));
    }
    return record;
}

core::Result<ExecutorCredentials> credential_file(const config::AppDirs& dirs) {
    NODE_TRY(auto folder, config::config_dir(dirs));
    bool missing = false;
    auto text = config::read_private_file(folder / config::credentials_file_name, missing);
    if (!text.ok()) {
        // Only an absent file yields the default record. Doing the same for an unreadable one
        // would let the next update overwrite its pairings.
        if (missing)
            return default_record(dirs);
        return std::move(text).error();
    }
    return read_credentials_text(*text);
}

core::Status save_credential_file(const config::AppDirs& dirs, const ExecutorCredentials& record) {
    const std::string bytes = credentials_file_text(record);
    NODE_TRY(auto path, config::credentials_path(dirs));
    auto written = config::atomic_write_private(path, bytes);
    if (!written.ok())
        return core::Error(written.error().message());
    return {};
}

core::Result<std::pair<std::filesystem::path, ExecutorCredentials>> credentials_for_supervisor(
    const config::AppDirs& dirs) {
    NODE_TRY(auto folder, config::config_dir(dirs));
    std::filesystem::path path = folder / config::credentials_file_name;
    NODE_TRY(ExecutorCredentials record, credential_file(dirs));
    return std::make_pair(std::move(path), std::move(record));
}

std::vector<std::string> credentials_of(const ExecutorCredentials& record) {
    std::vector<std::string> credentials;
    credentials.reserve(record.pairings.size());
    for (const LocalPairing& p : record.pairings)
        credentials.push_back(p.credential);
    return credentials;
}

std::vector<std::string> load_held_credentials(const config::AppDirs& dirs) {
    auto folder = config::config_dir(dirs);
    if (!folder.ok())
        return {};
    bool missing = false;
    auto text = config::read_private_file(*folder / config::credentials_file_name, missing);
    if (!text.ok())
        return {};
    auto record = read_credentials_text(*text);
    if (!record.ok())
        return {};
    return credentials_of(*record);
}

std::unique_lock<std::mutex> lock_credential_file() {
    // One mutex for the process, created on first use. It is not recursive, so a `change` callback
    // must not call this or update_credential_file. Discarding the returned lock releases it at
    // once.
    static std::mutex file_lock;
    return std::unique_lock<std::mutex>(file_lock);
}

core::Status update_credential_file(
    const config::AppDirs& dirs, const std::function<core::Status(ExecutorCredentials&)>& change) {
    auto lock = lock_credential_file();
    NODE_TRY(ExecutorCredentials record, credential_file(dirs));
    // A failed change returns before the save, so its partial edits vanish with the local record.
    NODE_CHECK(change(record));
    return save_credential_file(dirs, record);
}

core::Status refresh_credential_inventory(const config::AppDirs& dirs) {
    return update_credential_file(dirs, [&](ExecutorCredentials& record) -> core::Status {
        // Preferences are read under the lock, so of two concurrent refreshes the later one cannot
        // write values it loaded before the earlier one saved.
        const config::NodePreferences prefs = config::load_preferences(dirs);
        record.device_name = prefs.deviceName;
        record.installed_models = prefs.installedModels;
        return {};
    });
}

}  // namespace node::vistrel
