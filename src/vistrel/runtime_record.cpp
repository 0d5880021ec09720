#include "vistrel/detail/runtime_record.hpp"

#include "config/atomic_write.hpp"
#include "config/private_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <system_error>

namespace node::vistrel {

namespace json = core::json;

namespace {

// A folder at the record's place (left by an older install that took a version of that name)
// makes every save fail until it is removed, so the failure says which folder that is.
core::Status no_folder_at(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
        return core::Error("A folder stands where the Vistrel runtime record belongs: " +
                           core::decode_utf8_lossy(path.native()));
    return {};
}

}  // namespace

core::Result<std::filesystem::path> runtime_record_path(const config::AppDirs& dirs) {
    NODE_TRY(auto folder, config::config_dir(dirs));
    return folder / config::runtime_folder_name / runtime_record_name;
}

std::string runtime_record_text(const RuntimeRecord& record) {
    return json::to_text(record, json::Layout::Indented);
}

RuntimeRecord load_runtime_record(const config::AppDirs& dirs) {
    auto path = runtime_record_path(dirs);
    if (!path.ok())
        return {};
    // Filled by the read but not consulted, because absence and failure need no telling apart
    // here.
    bool missing = false;
    auto text = config::read_private_file(*path, missing);
    if (!text.ok())
        return {};
    auto record = json::read_text<RuntimeRecord>(*text);
    if (!record.ok() || record->schema != runtime_schema)
        return {};
    return std::move(record).value();
}

core::Status save_runtime_record(const config::AppDirs& dirs, const RuntimeRecord& record) {
    const std::string bytes = runtime_record_text(record);
    NODE_TRY(auto path, runtime_record_path(dirs));
    NODE_CHECK(no_folder_at(path));
    auto written = config::atomic_write_private(path, bytes);
    if (!written.ok())
        return core::Error(written.error().message());
    return {};
}

}  // namespace node::vistrel
