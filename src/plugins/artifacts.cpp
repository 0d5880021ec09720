#include "plugins/detail/artifacts.hpp"

#include "core/path_segment.hpp"
#include "core/read_only_file.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"
#include "plugins/detail/assets.hpp"
#include "plugins/detail/file_ops.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace node::plugins {

namespace {

struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

// Extensions stand here in lower case and without the dot, because `content_type_for` lowers the
// file's extension and then compares for equality.
constexpr ExtensionType extension_types[] = {
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"exr", "image/x-exr"},
    {"json", "application/json"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"csv", "text/csv"},
    {"obj", "model/obj"},
    {"ply", "model/ply"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"md", "text/markdown"},
    {"flo", "application/x-middlebury-flow"},
};

constexpr std::string_view octet_stream = "application/octet-stream";

// Null stands for a missing member as well as for one that is not a string. The pointer leads into
// `item`, so it is good only while `item` lives unchanged.
const std::string* string_member(const json::Value& item, std::string_view key) {
    const json::Value* v = item.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Compares whole components, not text, so "/work/run2" does not count as inside "/work/run". The
// root itself does count. Both paths must be canonical, since a ".." left in `canonical` would be
// compared as an ordinary name.
bool lies_within(const fs::path& canonical, const fs::path& root) {
    auto c = canonical.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (c == canonical.end() || *c != *r)
            return false;
    }
    return true;
}

core::Error outside_workspace(const fs::path& path) {
    return core::Error("tool artifact " + path_text(path) + " leads outside the tool workspace");
}

// The canonical form of `path` when it lies inside `root`; none when it cannot be resolved (the
// entry is passed over); an error when it leads outside.
core::Result<std::optional<fs::path>> confined(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return std::optional<fs::path>();
    if (!lies_within(canonical, root))
        return outside_workspace(path);
    return std::optional<fs::path>(std::move(canonical));
}

// Both paths are needed: names, order and metadata come from the walked path, which stays below
// the item's folder even where links lead elsewhere in the workspace.
struct FoundFile {
    fs::path walked;     // as reached from the folder item's path
    fs::path canonical;  // what is uploaded
};

// Every regular file below `folder`, links followed; a folder already walked (by its canonical
// path) is not entered again, which cuts cycles made with links.
core::Result<std::vector<FoundFile>> walk_folder(const fs::path& folder,
                                                 const fs::path& folder_canonical,
                                                 const fs::path& root) {
    std::vector<FoundFile> files;
    // Seeded with the starting folder, so a link that leads back to it is not entered either.
    std::set<fs::path> walked{folder_canonical};
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        fs::path current = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        // A folder that cannot be opened is passed over, and the rest of the walk goes on.
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const fs::path& entry = it->path();
            std::error_code status_ec;
            // `fs::status` follows links, so a link counts as what it points to and a dangling one
            // is passed over.
            auto status = fs::status(entry, status_ec);
            if (status_ec)
                continue;
            if (fs::is_directory(status)) {
                NODE_TRY(auto canonical, confined(entry, root));
                // The insert succeeds only for a folder not met before. The entry is pushed as
                // reached, not in canonical form, so that the files below it keep paths relative
                // to the item's folder.
                if (canonical && walked.insert(*canonical).second)
                    stack.push_back(entry);
            } else if (fs::is_regular_file(status)) {
                NODE_TRY(auto canonical, confined(entry, root));
                if (canonical)
                    files.push_back({entry, std::move(*canonical)});
            }
        }
    }
    // The directory iterator gives entries in no defined order and the stack enters the folder
    // found last first, so it is this sort that makes the result repeatable.
    std::sort(files.begin(), files.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.walked < b.walked; });
    return files;
}

}  // namespace

std::string_view content_type_for(const fs::path& file) {
    std::string name = file.filename().string();
    // Only the last dot counts: "shot.v2.PNG" gives "png" and so "image/png". A name whose only
    // dot comes first, such as ".json", has no extension.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return octet_stream;
    std::string extension = name.substr(dot + 1);
    if (!core::is_valid_utf8(extension))
        return octet_stream;
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& entry : extension_types) {
        if (entry.extension == extension)
            return entry.content_type;
    }
    return octet_stream;
}

protocol::ToolArtifact tool_artifact(const json::Value& item, const fs::path& file,
                                     std::string name,
                                     const std::optional<fs::path>& source_folder) {
    protocol::ToolArtifact artifact;
    artifact.name = std::move(name);
    const std::string* kind = string_member(item, "kind");
    artifact.kind = kind != nullptr ? *kind : "file";
    if (const std::string* label = string_member(item, "label"))
        artifact.label = *label;

    const std::string* content_type = nullptr;
    // The presence of `content_type` decides, not its type. With a null `content_type` and a
    // `contentType` of "image/png", the second is not consulted, and "a.csv" gets "text/csv" from
    // its extension.
    if (item.find("content_type") != nullptr) {
        content_type = string_member(item, "content_type");
    } else {
        content_type = string_member(item, "contentType");
    }
    artifact.content_type =
        content_type != nullptr ? *content_type : std::string(content_type_for(file));

    std::error_code ec;
    // A size that cannot be read is no error here; `bytes` is just not set. The upload does not
    // depend on it, as it takes the size from the opened file.
    auto size = fs::file_size(file, ec);
    if (!ec)
        artifact.bytes = size;
    if (const std::string* sha256 = string_member(item, "sha256"))
        artifact.sha256 = *sha256;

    // `lexically_relative` works on the path text alone, which is why `file` must be the walked
    // path: folder "/w/out" and file "/w/out/a/b.png" give "a/b.png". A canonical path reached
    // through a link could give a result full of "..".
    if (source_folder) {
        json::Object metadata;
        metadata.emplace("source_directory", path_text(*source_folder));
        metadata.emplace(
            "relative_path",
            core::decode_utf8_lossy(file.lexically_relative(*source_folder).generic_string()));
        artifact.metadata = json::Value(std::move(metadata));
    }
    return artifact;
}

core::Result<std::vector<CollectedArtifact>> parse_artifacts(const json::Value& output,
                                                             const fs::path& workspace) {
    std::vector<CollectedArtifact> collected;
    const json::Value* artifacts = output.find("artifacts");
    const json::Value* items = artifacts != nullptr ? artifacts->find("items") : nullptr;
    // An output that declares no items is a valid empty result. The workspace is resolved only
    // after this, so it need not exist for such a run.
    if (items == nullptr || !items->is_array())
        return collected;

    std::error_code ec;
    fs::path root = fs::canonical(workspace, ec);
    if (ec)
        return fs_error("resolve", workspace, ec);

    for (const auto& item : items->array()) {
        const std::string* path_member = string_member(item, "path");
        if (path_member == nullptr || core::is_blank(*path_member))
            continue;
        fs::path path(*path_member);
        std::error_code status_ec;
        auto status = fs::status(path, status_ec);
        if (status_ec)
            continue;

        if (fs::is_regular_file(status)) {
            NODE_TRY(auto canonical, confined(path, root));
            if (!canonical)
                continue;
            std::string name;
            if (const std::string* n = string_member(item, "name")) {
                name = *n;
            } else {
                // The name falls back to the file's own only when the item has no text `name`; a
                // file name that is not UTF-8 cannot go into the record as text and is replaced.
                std::string file_name = path.filename().string();
                name = core::is_valid_utf8(file_name) ? file_name : "artifact.bin";
            }
            collected.push_back(
                {tool_artifact(item, path, std::move(name), std::nullopt), std::move(*canonical)});
        } else if (fs::is_directory(status)) {
            NODE_TRY(auto canonical, confined(path, root));
            if (!canonical)
                continue;
            std::string prefix = "artifact";
            // As with the content type, a `label` that is present but not text keeps the prefix
            // "artifact", and `name` is not consulted.
            if (item.find("label") != nullptr) {
                if (const std::string* label = string_member(item, "label"))
                    prefix = *label;
            } else if (const std::string* name = string_member(item, "name")) {
                prefix = *name;
            }
            NODE_TRY(auto files, walk_folder(path, *canonical, root));
            for (auto& file : files) {
                std::string relative =
                    core::decode_utf8_lossy(file.walked.lexically_relative(path).generic_string());
                // `map_file_name` turns the separators into "_", so prefix "renders" and file
                // "sub/a.png" give "renders-sub_a.png".
                std::string name = prefix + "-" + map_file_name(relative);
                collected.push_back({tool_artifact(item, file.walked, std::move(name), path),
                                     std::move(file.canonical)});
            }
        }
    }
    return collected;
}

asio::awaitable<core::Status> upload_artifact(CollectedArtifact& collected,
                                              std::string upload_url_base, rt::Timings timings,
                                              std::string extra_ca_pem) {
    auto& artifact = collected.artifact;
    // The path is canonical, so only a last component swapped for a link since the collection
    // could lead elsewhere; O_NOFOLLOW refuses that. The body is then read from this same open
    // file, so a file swapped in under the name after this check is never what gets sent.
    auto opened = core::ReadOnlyFile::open(collected.path, core::ReadOnlyFile::Links::refuse_last);
    if (!opened)
        co_return core::Error("cannot open " + path_text(collected.path) + ": " +
                              opened.error().message());
    std::shared_ptr<const core::ReadOnlyFile> file = std::move(*opened);
    auto size_now = file->size();
    if (!size_now)
        co_return core::Error("cannot read the size of " + path_text(collected.path) + ": " +
                              size_now.error().message());
    const std::uint64_t size = *size_now;

    std::string url = std::move(upload_url_base);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += "/";
    url += core::encode_path_segment(artifact.name);

    NODE_CO_TRY(auto client, net::HttpClient::make_default(timings, std::move(extra_ca_pem)));
    net::Headers headers;
    headers.emplace_back("Content-Type", artifact.content_type);
    headers.emplace_back("Content-Length", std::to_string(size));
    net::Request request("POST", std::move(url), std::move(headers),
                         net::FileBody(std::move(file), 0, size));
    // The status is judged before the answer's body is read, so a refusal stays a refusal even
    // when its body breaks off.
    const std::string stalled = "tool artifact upload failed for " + artifact.name;
    auto posted = co_await client.open(std::move(request));
    if (!posted)
        co_return net::name_timed_out(std::move(posted).error(), stalled);
    net::StreamedResponse response = std::move(*posted);
    if (!response.head().success()) {
        co_return core::Error("tool artifact upload failed: " +
                              net::status_text(response.head().status));
    }
    auto read = co_await response.read_all(net::kDefaultBodyCap);
    if (!read)
        co_return net::name_timed_out(std::move(read).error(), stalled);
    std::string body = std::move(*read);
    auto answer = json::read_text<UploadResponse>(body);
    if (!answer.ok()) {
        co_return core::Error("error decoding response body: " + answer.error().message());
    }
    artifact.url = !answer->url.empty() ? std::move(answer->url) : std::move(answer->media_url);
    co_return core::Status{};
}

}  // namespace node::plugins
