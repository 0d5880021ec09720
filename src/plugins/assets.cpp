#include "plugins/detail/assets.hpp"

#include "core/text.hpp"
#include "net/reason_phrase.hpp"
#include "plugins/detail/file_ops.hpp"

#include <cstdio>
#include <system_error>
#include <utility>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace node::plugins {

namespace {

// The last component of `text` read as a "/"-separated path, with empty and "." components
// skipped; none when nothing remains or the last one is "..".
std::optional<std::string_view> last_component(std::string_view text) {
    // "a/./b/" gives "b", since the empty part after the last slash is skipped, while "a/.." gives
    // none.
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            last = part;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (last && *last == "..")
        return std::nullopt;
    return last;
}

bool passes_file_name_map(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string base_name(const std::optional<std::string>& name,
                      const std::optional<std::string>& url) {
    // A name without a usable component, such as "/", falls through to the URL. A component that
    // is only blanks does not: it gives "asset.bin" at once.
    if (name) {
        if (auto component = last_component(*name); component && core::is_valid_utf8(*component)) {
            if (core::is_blank(*component))
                return "asset.bin";
            return std::string(*component);
        }
    }
    if (url) {
        // The query is cut off before the split because it may hold slashes itself:
        // "/in/cat.png?sig=a/b" gives "cat.png". Without a "?", `find` returns npos and the whole
        // text is kept.
        std::string_view before_query = std::string_view(*url).substr(0, url->find('?'));
        if (auto component = last_component(before_query);
            component && core::is_valid_utf8(*component) && !core::is_blank(*component)) {
            return std::string(*component);
        }
    }
    return "asset.bin";
}

core::Status link_into_group(const fs::path& asset, const fs::path& group) {
    std::error_code ec;
    if (fs::is_directory(asset, ec)) {
        return core::Error("asset directory references cannot contain nested directories");
    }
    if (!asset.has_filename())
        return core::Error("tool input asset has no filename");
    fs::path entry = group / asset.filename();
    // The same asset named twice in one reference is linked once.
    if (fs::exists(fs::symlink_status(entry, ec)))
        return {};
    // A hard link saves the copy but cannot cross file systems, so any failure falls back to
    // copying. A linked entry shares its data with the asset: writing to one in place changes
    // both.
    fs::create_hard_link(asset, entry, ec);
    if (!ec)
        return {};
    fs::copy_file(asset, entry, ec);
    if (ec)
        return fs_error("copy to", entry, ec);
    return {};
}

core::Result<json::Value> resolve_directory_reference(const json::Value& list,
                                                      const std::vector<fs::path>& asset_paths,
                                                      const fs::path& groups_folder) {
    static constexpr std::string_view key = "$assetDirectory";
    if (!list.is_array())
        return core::Error("$assetDirectory must be an array of asset indices");
    // All indices are checked before the folder is created, so a bad one leaves nothing on disk.
    std::vector<std::uint64_t> indices;
    for (const auto& element : list.array()) {
        NODE_TRY(auto index, asset_index(element, key, asset_paths.size()));
        indices.push_back(index);
    }
    if (indices.empty())
        return core::Error("$assetDirectory must contain at least one asset index");
    // Indices 0 and 2 give "group-0-2". The same list used again leads to the same folder, where
    // the entries already present are kept.
    std::string name = "group";
    for (auto index : indices)
        name += "-" + std::to_string(index);
    fs::path group = groups_folder / name;
    std::error_code ec;
    fs::create_directories(group, ec);
    if (ec)
        return fs_error("create", group, ec);
    for (auto index : indices)
        NODE_CHECK(link_into_group(asset_paths[index], group));
    return json::Value(path_text(group));
}

}  // namespace

std::string map_file_name(std::string_view text) {
    std::string decoded = core::decode_utf8_lossy(text);
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size();) {
        auto lead = static_cast<unsigned char>(decoded[i]);
        // The lead byte tells how many bytes the character takes, which holds because the text was
        // decoded to valid UTF-8 first. Each character becomes one "_", not each byte: "é a.png"
        // gives "__a.png".
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out += length == 1 && passes_file_name_map(lead) ? static_cast<char>(lead) : '_';
        i += length;
    }
    return out;
}

std::string safe_asset_name(std::uint64_t index, const std::optional<std::string>& name,
                            const std::optional<std::string>& url) {
    char number[24];
    // Index 0 with the name "cat 1.png" gives "001-cat_1.png". The number keeps assets with equal
    // names apart; above 999 it simply grows longer, and the buffer has room for the 20 digits of
    // the largest 64-bit value.
    std::snprintf(number, sizeof number, "%03llu", static_cast<unsigned long long>(index + 1));
    return std::string(number) + "-" + map_file_name(base_name(name, url));
}

core::Result<std::uint64_t> asset_index(const json::Value& value, std::string_view key,
                                        std::size_t count) {
    if (value.kind() != json::Kind::UInt) {
        return core::Error(std::string(key) + " must be a non-negative integer");
    }
    std::uint64_t index = value.as_u64();
    if (index >= count) {
        return core::Error(std::string(key) + " index " + std::to_string(index) +
                           " is out of range for " + std::to_string(count) + " assets");
    }
    return index;
}

core::Status resolve_asset_references(json::Value& value, const std::vector<fs::path>& asset_paths,
                                      const fs::path& groups_folder) {
    if (value.is_object()) {
        auto& object = value.object();
        // Only an object with exactly one member can be a reference. With a second member beside
        // "$asset" it is walked like ordinary data.
        if (object.size() == 1) {
            auto& [key, member] = *object.begin();
            if (key == "$asset") {
                NODE_TRY(auto index, asset_index(member, key, asset_paths.size()));
                // The assignment destroys the object that `key` and `member` refer to, so neither
                // may be used after it.
                value = json::Value(path_text(asset_paths[index]));
                return {};
            }
            if (key == "$assetDirectory") {
                NODE_TRY(auto folder,
                         resolve_directory_reference(member, asset_paths, groups_folder));
                value = std::move(folder);
                return {};
            }
        }
        // An error stops the walk at once, but references replaced before it stay replaced, so the
        // caller should not go on using the value after a failure.
        for (auto& [key, member] : object) {
            NODE_CHECK(resolve_asset_references(member, asset_paths, groups_folder));
        }
        return {};
    }
    if (value.is_array()) {
        for (auto& element : value.array()) {
            NODE_CHECK(resolve_asset_references(element, asset_paths, groups_folder));
        }
    }
    return {};
}

asio::awaitable<core::Result<std::vector<fs::path>>> materialize_tool_assets(
    const net::HttpClient& client, const std::vector<protocol::ToolInputAsset>& assets,
    fs::path inputs_folder, rt::BlockingPool* pool) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const auto& asset = assets[i];
        std::string which = "tool input asset " + std::to_string(i);
        fs::path target = inputs_folder / safe_asset_name(i, asset.name, asset.url);
        if (asset.path && !core::is_blank(*asset.path)) {
            co_return core::Error(
                which + " supplied a workstation path; relay inputs must use signed URLs");
        }
        if (!asset.url || core::is_blank(*asset.url)) {
            co_return core::Error(which + " has no url or path");
        }
        if (!asset.url->starts_with("https://"))
            co_return core::Error(which + " must use HTTPS");

        // A download that runs out of time names the file it was for, never the URL's query.
        const std::string stalled = which + " download failed for " + target.filename().string();
        auto opened = co_await client.open(net::Request("GET", *asset.url));
        if (!opened)
            co_return net::name_timed_out(std::move(opened).error(), stalled);
        net::StreamedResponse response = std::move(*opened);
        if (!response.head().success()) {
            co_return core::Error(which +
                                  " download failed: " + net::status_text(response.head().status));
        }
        NODE_CO_TRY(auto file, co_await on_pool(pool, [&] { return FileWriter::create(target); }));
        for (;;) {
            auto next = co_await response.next_chunk();
            if (!next)
                co_return net::name_timed_out(std::move(next).error(), stalled);
            std::optional<std::string> chunk = std::move(*next);
            if (!chunk)
                break;
            NODE_CO_CHECK(co_await on_pool(pool, [&] { return file.write(*chunk); }));
        }
        NODE_CO_CHECK(co_await on_pool(pool, [&] { return file.finish(); }));
        paths.push_back(std::move(target));
    }
    co_return paths;
}

}  // namespace node::plugins
