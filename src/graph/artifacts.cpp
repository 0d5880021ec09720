#include "graph/detail/artifacts.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "core/text.hpp"
#include "graph/cache.hpp"
#include "graph/detail/errc.hpp"

namespace node::graph {

namespace fs = std::filesystem;

namespace {

struct FixedArtifact {
    std::string_view name;
    std::string_view file;
    std::string_view kind;
    std::string_view content_type;
};

// The table order is the order in which these records join the list, after the declared artifacts.
// The names take part in the duplicate test too, so a declared output called "_manifest-job" makes
// the collection fail when job.json is present.
constexpr std::array<FixedArtifact, 6> kFixedArtifacts = {{
    {"_report-events", "events.jsonl", "graph.report", "application/x-ndjson"},
    {"_report-actions", "actions.json", "graph.report", "application/json"},
    {"_manifest-graph", "graph.json", "graph.manifest", "application/json"},
    {"_manifest-inputs", "inputs.json", "graph.manifest", "application/json"},
    {"_manifest-job", "job.json", "graph.manifest", "application/json"},
    {"_manifest-assets", "assets.json", "graph.manifest", "application/json"},
}};

// An absent member and one of another type both give null, which callers treat as an empty list,
// not as an error.
const json::Array* member_list(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_array() ? &m->array() : nullptr;
}

json::Array* member_list(json::Value& v, std::string_view key) {
    if (!v.is_object())
        return nullptr;
    auto it = v.object().find(key);
    return it != v.object().end() && it->second.is_array() ? &it->second.array() : nullptr;
}

// Where the names of `path` go on below `base`, both canonical; none when `path` does not lie
// inside `base` (a component-wise prefix).
std::optional<fs::path::iterator> past_base(const fs::path& base, const fs::path& path) {
    auto c = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++c) {
        if (b->empty())
            continue;
        if (c == path.end() || *b != *c)
            return std::nullopt;
    }
    return c;
}

// Where the bytes of one fixed file are read, or why a file present under its name is not taken.
// Both empty: there is nothing under the name.
struct FixedSource {
    fs::path file;
    std::string left_out;
};

// The worker may leave a fixed file as a link, for instance to the description file in the bundle
// folder. A link is followed only while its target stays inside the job's own folders, so nothing
// else on the machine can be sent to the relay under a fixed name.
FixedSource fixed_source(const fs::path& name, const std::vector<fs::path>& job_folders) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(name, ec);
    if (own.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return {{}, ec.message()};
    if (!fs::is_symlink(own)) {
        if (!fs::is_regular_file(own))
            return {{}, "not a regular file"};
        return {name, {}};
    }
    fs::path target = fs::canonical(name, ec);
    if (ec)
        return {{}, "its link cannot be followed: " + ec.message()};
    const bool inside = std::any_of(job_folders.begin(), job_folders.end(), [&](const auto& f) {
        return past_base(f, target).has_value();
    });
    if (!inside)
        return {{}, "its link leads outside the job's folders"};
    if (!fs::is_regular_file(fs::status(target, ec)))
        return {{}, "its link leads to something that is not a regular file"};
    return {std::move(target), {}};
}

// The canonical forms of the folders that exist among `folders`.
std::vector<fs::path> canonical_folders(const std::vector<fs::path>& folders) {
    std::vector<fs::path> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::path canonical = fs::canonical(folder, ec);
        if (!ec)
            out.push_back(std::move(canonical));
    }
    return out;
}

}  // namespace

boost::asio::awaitable<core::Result<std::string>> confined_relative_path(rt::BlockingPool& pool,
                                                                         fs::path base,
                                                                         fs::path path) {
    co_return co_await pool.run([&]() -> core::Result<std::string> {
        fs::path candidate = path.is_absolute() ? path : base / path;
        std::error_code ec;
        fs::path canonical_base = fs::canonical(base, ec);
        if (ec)
            return core::Error(ec.message());
        fs::path canonical = fs::canonical(candidate, ec);
        if (ec)
            return core::Error(ec.message());

        auto c = past_base(canonical_base, canonical);
        if (!c)
            return core::Error(Errc::escapes_run_directory);
        std::string joined;
        for (; *c != canonical.end(); ++*c) {
            const fs::path& name = **c;
            if (name.empty())
                continue;
            if (name == "." || name == ".." || name == "/" || name.has_root_name()) {
                return core::Error("graph artifact path is invalid");
            }
            if (!joined.empty())
                joined += '/';
            joined += core::decode_utf8_lossy(name.native());
        }
        return joined;
    });
}

boost::asio::awaitable<core::Status> normalize_artifact_path(rt::BlockingPool& pool,
                                                             json::Value& artifact,
                                                             const fs::path& run_dir) {
    if (!artifact.is_object())
        co_return core::Error("graph artifact is missing its path");
    auto it = artifact.object().find("path");
    if (it == artifact.object().end() || !it->second.is_string()) {
        co_return core::Error("graph artifact is missing its path");
    }
    // Arguments of a co_await are named first: g++ 12 mishandles temporaries inside co_await
    // expressions (it can destroy them twice).
    fs::path declared(it->second.as_string());
    // On failure the declared path stays as it was. An empty path resolves to the run folder and
    // is rewritten to an empty text, which required_string refuses later.
    NODE_CO_TRY(std::string place,
                co_await confined_relative_path(pool, run_dir, std::move(declared)));
    it->second = json::Value(std::move(place));
    co_return core::Status{};
}

boost::asio::awaitable<core::Status> normalize_manifest_paths(rt::BlockingPool& pool,
                                                              json::Value& manifest,
                                                              const fs::path& run_dir) {
    if (json::Array* outputs = member_list(manifest, "outputs")) {
        for (auto& artifact : *outputs) {
            NODE_CO_CHECK(co_await normalize_artifact_path(pool, artifact, run_dir));
        }
    }
    if (json::Array* nodes = member_list(manifest, "nodes")) {
        for (auto& node : *nodes) {
            json::Array* artifacts = member_list(node, "artifacts");
            if (artifacts == nullptr)
                continue;
            for (auto& artifact : *artifacts) {
                NODE_CO_CHECK(co_await normalize_artifact_path(pool, artifact, run_dir));
            }
        }
    }
    co_return core::Status{};
}

core::Result<std::string> required_string(const json::Value& object, std::string_view name) {
    const json::Value* v = object.find(name);
    if (v == nullptr || !v->is_string() || v->as_string().empty()) {
        return core::Error("graph artifact is missing " + std::string(name));
    }
    return v->as_string();
}

boost::asio::awaitable<core::Result<protocol::GraphRunArtifact>> verified_manifest_artifact(
    rt::BlockingPool& pool, const fs::path& run_dir, const json::Value& artifact,
    std::optional<std::string> replacement_name) {
    NODE_CO_TRY(std::string declared_path, required_string(artifact, "path"));
    // An absolute declared_path replaces run_dir in this join, so the confinement check comes
    // next, before a byte of the file is read.
    fs::path file = run_dir / declared_path;
    NODE_CO_TRY(std::string place, co_await confined_relative_path(pool, run_dir, file));
    NODE_CO_TRY(FileIdentity identity, co_await file_identity(pool, file));

    const json::Value* size = artifact.find("size_bytes");
    if (size == nullptr || size->kind() != json::Kind::UInt) {
        co_return core::Error("graph artifact is missing size_bytes");
    }
    NODE_CO_TRY(std::string sha256, required_string(artifact, "sha256"));
    if (identity.size != size->as_u64() || identity.sha256 != sha256) {
        co_return core::Error("graph artifact verification failed for " + declared_path);
    }
    // The artifact's own name is required even when a replacement is given, so collect_artifacts
    // may build one from an absent name: the error comes from here.
    NODE_CO_TRY(std::string name, required_string(artifact, "name"));
    NODE_CO_TRY(std::string kind, required_string(artifact, "kind"));
    NODE_CO_TRY(std::string content_type, required_string(artifact, "content_type"));

    protocol::GraphRunArtifact record;
    record.name = replacement_name ? std::move(*replacement_name) : std::move(name);
    record.kind = std::move(kind);
    record.path = std::move(place);
    record.content_type = std::move(content_type);
    record.size_bytes = identity.size;
    record.sha256 = std::move(identity.sha256);
    co_return record;
}

boost::asio::awaitable<core::Result<CollectedArtifacts>> collect_artifacts(
    rt::BlockingPool& pool, const json::Value& manifest, const JobFolders& folders) {
    const fs::path& run_dir = folders.run;
    CollectedArtifacts collected;
    std::vector<protocol::GraphRunArtifact>& records = collected.records;
    if (const json::Array* outputs = member_list(manifest, "outputs")) {
        for (const auto& artifact : *outputs) {
            std::optional<std::string> own_name;
            NODE_CO_TRY(auto record, co_await verified_manifest_artifact(pool, run_dir, artifact,
                                                                         std::move(own_name)));
            records.push_back(std::move(record));
        }
    }
    if (const json::Array* nodes = member_list(manifest, "nodes")) {
        for (const auto& node : *nodes) {
            const json::Array* artifacts = member_list(node, "artifacts");
            if (artifacts == nullptr)
                continue;
            const json::Value* id = node.find("id");
            std::string node_id = id != nullptr && id->is_string() ? id->as_string() : "unknown";
            for (const auto& artifact : *artifacts) {
                const json::Value* name = artifact.find("name");
                std::optional<std::string> replacement =
                    "_node-" + node_id + "-" +
                    (name != nullptr && name->is_string() ? name->as_string() : std::string());
                NODE_CO_TRY(auto record, co_await verified_manifest_artifact(
                                             pool, run_dir, artifact, std::move(replacement)));
                records.push_back(std::move(record));
            }
        }
    }
    auto sources = co_await pool.run([&] {
        std::vector<fs::path> job_folders = canonical_folders({folders.run, folders.bundle});
        std::vector<FixedSource> found;
        for (const auto& fixed : kFixedArtifacts)
            found.push_back(fixed_source(run_dir / fixed.file, job_folders));
        return found;
    });
    for (std::size_t i = 0; i < kFixedArtifacts.size(); ++i) {
        const FixedArtifact& fixed = kFixedArtifacts[i];
        FixedSource& source = sources[i];
        if (!source.left_out.empty()) {
            collected.left_out.push_back("graph run left out " + std::string(fixed.file) + ": " +
                                         source.left_out);
            continue;
        }
        if (source.file.empty())
            continue;
        fs::path file = source.file;
        NODE_CO_TRY(FileIdentity identity, co_await file_identity(pool, std::move(file)));
        protocol::GraphRunArtifact record;
        record.name = fixed.name;
        record.kind = fixed.kind;
        // The relay knows the file by its fixed name, wherever a link led.
        record.path = fixed.file;
        record.content_type = fixed.content_type;
        record.size_bytes = identity.size;
        record.sha256 = std::move(identity.sha256);
        if (source.file != run_dir / fixed.file)
            collected.sources.emplace(record.path, std::move(source.file));
        records.push_back(std::move(record));
    }
    std::set<std::string_view> names;
    for (const auto& record : records) {
        if (!names.insert(record.name).second) {
            co_return core::Error("graph run produced duplicate artifact names");
        }
    }
    co_return collected;
}

}  // namespace node::graph
