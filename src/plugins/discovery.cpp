/*
 * Finds plug-in executables on disk and turns what they print about themselves into capabilities,
 * or picks the one program a tool run starts. Both paths use the same folder scan, whose order
 * settles which of several files with one name counts. For discovery, each file found is started
 * as a child under a time limit, its output is parsed and the manifest is reshaped; a file that
 * fails at one of these steps is dropped without an error.
 */
#include "plugins/discovery.hpp"

#include "core/text.hpp"
#include "proc/child.hpp"
#include "proc/collect.hpp"
#include "rt/race.hpp"

#include <boost/asio/this_coro.hpp>

#include <cctype>
#include <set>
#include <system_error>
#include <utility>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace node::plugins {

namespace {

// The node's own executable names; a file of either name is never taken for a plug-in.
constexpr std::string_view own_names[] = {"quor.vane-node", "quor-vane-node"};

// Empty pieces are kept: "/a::/b" gives "/a", "" and "/b", and an empty value gives one empty
// piece. The scan passes over them later.
std::vector<std::string> split_path_var(const std::string& value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = value.find(':', start);
        // Without a further colon the count is larger than the text, and substr cuts it down to
        // the rest.
        out.push_back(value.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return out;
}

bool is_candidate_name(const std::string& name) {
    // The file name can end up as text in the advertised capability, so one that is not UTF-8 is
    // turned away here.
    if (!core::is_valid_utf8(name))
        return false;
    for (auto own : own_names) {
        if (name == own)
            return false;
    }
    return name.starts_with(plugin_prefix);
}

// Built outside the coroutine: g++ 12 cannot put a braced list into a coroutine frame.
proc::Command manifest_command(const fs::path& candidate, const PluginOptions& options) {
    proc::Command command(candidate.string(), {"manifest", "--json"});
    command.env = options.child_env;
    // Its own process group, so that the kill on time-out also reaches whatever it started.
    command.own_process_group = true;
    return command;
}

}  // namespace

std::vector<fs::path> search_folders(const PluginOptions& options) {
    std::vector<fs::path> folders;
    if (options.path_var) {
        for (auto& entry : split_path_var(*options.path_var))
            folders.emplace_back(entry);
    }
    if (options.home) {
        fs::path home(*options.home);
        folders.push_back(home / ".local" / "bin");
        folders.push_back(home / "bin");
    }
    for (const auto& folder : options.system_folders)
        folders.push_back(folder);
    return folders;
}

std::vector<fs::path> executable_candidates(const PluginOptions& options) {
    std::optional<fs::path> self;
    if (options.self_executable) {
        std::error_code ec;
        // The canonical path has its links resolved, so a link to the node under a plug-in's name
        // is still recognised as the node below.
        auto canonical = fs::canonical(*options.self_executable, ec);
        if (!ec)
            self = std::move(canonical);
    }

    std::vector<fs::path> candidates;
    std::set<std::string, std::less<>> taken;
    for (const auto& folder : search_folders(options)) {
        std::error_code ec;
        // An empty entry names no folder; it simply fails to open, like any other bad entry.
        if (folder.empty())
            continue;
        fs::directory_iterator it(folder, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const fs::path& path = it->path();
            std::string name = path.filename().string();
            if (!is_candidate_name(name))
                continue;
            std::error_code status_ec;
            // The status follows links: a link to a regular file counts, a folder or a dangling
            // link does not.
            if (!fs::is_regular_file(fs::status(path, status_ec)))
                continue;
            // This test comes before the name is marked as taken, so a link to the node does not
            // hide a real plug-in of the same name in a later folder.
            if (self) {
                std::error_code canonical_ec;
                auto canonical = fs::canonical(path, canonical_ec);
                if (!canonical_ec && canonical == *self)
                    continue;
            }
            if (taken.contains(name))
                continue;
            taken.insert(name);
            candidates.push_back(path);
        }
    }
    return candidates;
}

std::string override_variable(std::string_view plugin) {
    std::string name;
    name.reserve(plugin.size() + 4);
    for (char c : plugin) {
        if (c == '-') {
            name += '_';
        } else {
            // A plain char above 0x7F may be negative, and toupper is undefined for such values,
            // hence the cast.
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    name += "_BIN";
    return name;
}

// Must run before resolve_plugin_binary, which does not check the name itself; run_tool keeps to
// that order.
core::Status check_plugin_name(std::string_view plugin) {
    if (!plugin.starts_with(plugin_prefix) || plugin.find('/') != std::string_view::npos ||
        plugin.find('\0') != std::string_view::npos) {
        return core::Error("plugin " + std::string(plugin) +
                           " is not a tool plug-in name: it must begin with \"quor-\" and "
                           "contain no \"/\"");
    }
    return {};
}

// An override wins without a look at the disk: if it names a missing file, the scan is not tried
// and the start fails instead. A blank or non-UTF-8 value counts as unset.
std::optional<fs::path> resolve_plugin_binary(std::string_view plugin,
                                              const PluginOptions& options) {
    // Calling an empty std::function would throw, so options without a reader go straight to the
    // scan.
    if (options.variable) {
        auto value = options.variable(override_variable(plugin));
        if (value && core::is_valid_utf8(*value) && !core::is_blank(*value)) {
            return fs::path(std::string(core::trim(*value)));
        }
    }
    for (auto& candidate : executable_candidates(options)) {
        if (candidate.filename().string() == plugin)
            return std::move(candidate);
    }
    return std::nullopt;
}

protocol::PluginCapability capability_from(PluginManifest manifest, const fs::path& candidate) {
    protocol::PluginCapability capability;
    capability.name = std::move(manifest.name);
    capability.version = std::move(manifest.version);
    // The fallback is the bare file name, without its folder: "/usr/local/bin/quor-up" gives
    // "quor-up".
    capability.executable =
        manifest.executable ? std::move(*manifest.executable) : candidate.filename().string();
    capability.description = std::move(manifest.description);
    for (auto& command : manifest.commands)
        capability.commands.push_back(std::move(command.name));
    capability.capabilities = std::move(manifest.capabilities);
    return capability;
}

asio::awaitable<std::optional<PluginManifest>> manifest_for(fs::path candidate,
                                                            PluginOptions options) {
    auto executor = co_await asio::this_coro::executor;
    auto child = proc::Child::spawn(executor, manifest_command(candidate, options));
    if (!child.ok())
        co_return std::nullopt;

    // Failure comes in two layers: the outer optional is empty on a time-out, the inner result
    // fails when the collecting did.
    auto collected =
        co_await rt::with_timeout(proc::collect(*child), options.timings.plugin_manifest_query);
    if (!collected) {
        // A plug-in that hangs on its manifest would otherwise pile up with every discovery.
        (void)child->kill();
        (void)co_await child->wait();
        co_return std::nullopt;
    }
    if (!collected->ok() || !(*collected)->status.success())
        co_return std::nullopt;
    auto manifest = json::read_text<PluginManifest>((*collected)->out);
    if (!manifest.ok())
        co_return std::nullopt;
    co_return std::move(*manifest);
}

asio::awaitable<std::vector<protocol::PluginCapability>> discover_plugins(PluginOptions options) {
    std::vector<protocol::PluginCapability> plugins;
    for (auto& candidate : executable_candidates(options)) {
        // Awaited in turn, so the waits add up: three hanging plug-ins hold discovery for about
        // three times the query limit.
        auto manifest = co_await manifest_for(candidate, options);
        if (!manifest || core::is_blank(manifest->name))
            continue;
        plugins.push_back(capability_from(std::move(*manifest), candidate));
    }
    co_return plugins;
}

asio::awaitable<std::vector<protocol::PluginCapability>> discover_plugins() {
    co_return co_await discover_plugins(PluginOptions::from_process());
}

}  // namespace node::plugins
