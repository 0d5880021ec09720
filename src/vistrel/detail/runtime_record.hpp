#pragma once
// The runtime record "runtime/runtime.json": the installed executor in use and the one installed
// before it. It changes only when a download has been verified and installed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/paths.hpp"
#include "core/error.hpp"
#include "core/record.hpp"

namespace node::vistrel {

inline constexpr std::string_view runtime_schema = "vistrel.executor.runtime.v1";
inline constexpr std::string_view runtime_record_name = "runtime.json";

struct RuntimeArtifact {
    std::string version;
    std::string path;
    std::string sha256;

    friend bool operator==(const RuntimeArtifact&, const RuntimeArtifact&) = default;
};

NODE_JSON_RECORD(RuntimeArtifact, "struct RuntimeArtifact",
                 required("version", &RuntimeArtifact::version),
                 required("path", &RuntimeArtifact::path),
                 required("sha256", &RuntimeArtifact::sha256));

// An empty record (empty schema, no artifact) stands for an executor never installed; it is never
// written.
struct RuntimeRecord {
    std::string schema;
    std::optional<RuntimeArtifact> current;
    std::optional<RuntimeArtifact> previous;

    friend bool operator==(const RuntimeRecord&, const RuntimeRecord&) = default;
};

NODE_JSON_RECORD(RuntimeRecord, "struct RuntimeRecord", required("schema", &RuntimeRecord::schema),
                 optional("current", &RuntimeRecord::current).write_null(),
                 optional("previous", &RuntimeRecord::previous).write_null());

// The configuration folder joined with "runtime" and "runtime.json".
core::Result<std::filesystem::path> runtime_record_path(const config::AppDirs& dirs);

// The file's text: indented by two spaces, absent artifacts as null, no final line break.
std::string runtime_record_text(const RuntimeRecord& record);

// The saved record; the empty record when there is no folder, no readable file, no record in it
// or another schema. Never fails.
RuntimeRecord load_runtime_record(const config::AppDirs& dirs);

// Replaces the file privately and atomically. Fails with the folder's or the write's text, or, when
// a folder stands at the record's path, with a text that names that folder.
core::Status save_runtime_record(const config::AppDirs& dirs, const RuntimeRecord& record);

}  // namespace node::vistrel
