/*
 * Decides where a graph job's files live on disk and which bundle files may be placed there. A job
 * id is checked before it becomes a folder name; then any old workspace is removed and a new one
 * is made. The declared sizes are held against the node's limit first and the free disk space
 * second. BundleAdmission remembers the paths it has seen between calls, so its completeness check
 * means something only after the last file has been through admit.
 */
#include "graph/detail/layout.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <sys/statvfs.h>

#include "core/private_folder.hpp"
#include "core/text.hpp"

namespace node::graph {

namespace fs = std::filesystem;

namespace {

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values.
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool lowercase_hex_digest(std::string_view s) {
    // A SHA-256 digest is 32 bytes, so 64 digits. Uppercase is refused, which leaves each digest
    // one spelling and lets the code compare digests as plain text.
    if (s.size() != 64)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

constexpr std::array<std::string_view, 4> kRequiredFiles = {"job.json", "graph.json", "inputs.json",
                                                            "assets.json"};
constexpr std::string_view kAssetPrefix = "assets/sha256/";

core::Error fs_error(const std::error_code& ec) {
    return core::Error(ec.message());
}

}  // namespace

bool is_valid_job_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxJobIdBytes)
        return false;
    // The first character may not be "-": "a-1" passes, while "-a", "a/b" and ".." fail.
    if (!ascii_alnum(id.front()))
        return false;
    for (char c : id.substr(1)) {
        if (!ascii_alnum(c) && c != '-')
            return false;
    }
    return true;
}

fs::path workspace_root(const Environment& env) {
    return core::node_work_folder(env.temp_dir) / "graphs";
}

boost::asio::awaitable<core::Result<JobLayout>> prepare_job_layout(rt::BlockingPool& pool,
                                                                   fs::path root,
                                                                   std::string job_id) {
    if (!is_valid_job_id(job_id))
        co_return core::Error("invalid graph job id");
    JobLayout layout;
    // The checked id holds no slash and no dot, so it adds exactly one level below the root.
    layout.workspace = root / job_id;
    layout.bundle = layout.workspace / "bundle";
    // Only named here: the folders made below are the workspace and its bundle folder.
    layout.run = layout.workspace / "run";

    // The two shared levels of the root come first: until the work folder and "graphs" are known
    // to be real folders of this user, a name below them may lead through a link planted by
    // someone else, and removing the leftover workspace would then delete files elsewhere.
    auto shared = co_await pool.run([&]() -> core::Status {
        if (root.has_parent_path())
            NODE_CHECK(core::ensure_private_folder(root.parent_path()));
        return core::ensure_private_folder(root);
    });
    if (!shared)
        co_return std::move(shared).error();

    // A leftover workspace of an earlier run with the same id is never reused.
    std::error_code ec;
    (void)fs::symlink_status(layout.workspace, ec);
    // The link itself is examined, so even a dangling link counts as a leftover. A name that does
    // not exist sets the error and skips the removal.
    if (!ec) {
        auto removed = co_await pool.run([&]() -> core::Status {
            std::error_code rm;
            // If the workspace name is a link, remove_all deletes the link and leaves its target
            // alone.
            fs::remove_all(layout.workspace, rm);
            if (rm)
                return fs_error(rm);
            return {};
        });
        if (!removed)
            co_return std::move(removed).error();
    }
    auto made = co_await pool.run([&]() -> core::Status {
        std::error_code mk;
        fs::create_directories(layout.bundle, mk);
        if (mk)
            return fs_error(mk);
        return {};
    });
    if (!made)
        co_return std::move(made).error();
    co_return layout;
}

GraphWorkspaceCleanup::~GraphWorkspaceCleanup() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    // What stays behind is removed by the next prepare_job_layout for the same id.
    fs::remove_all(workspace_, ignored);
}

std::uint64_t bundle_limit(const Environment& env) {
    auto text = env.get("QUORVANE_NODE_MAX_GRAPH_BUNDLE_BYTES");
    if (!text || !core::is_valid_utf8(*text))
        return kDefaultBundleLimit;
    const auto value = core::parse_decimal(*text, core::LeadingPlus::allowed);
    // Text that does not parse and the value 0 both give the default, so 0 does not mean "no
    // limit".
    return !value || *value == 0 ? kDefaultBundleLimit : *value;
}

core::Status check_bundle_capacity(std::uint64_t total, std::uint64_t limit,
                                   std::uint64_t available) {
    if (total > limit) {
        return core::Error("graph bundle requires " + std::to_string(total) +
                           " bytes, above the node limit of " + std::to_string(limit) + " bytes");
    }
    // The sum stops at the largest value instead of wrapping. With a total one above max minus the
    // reserve, a plain addition would give 0 and any disk would seem large enough.
    std::uint64_t needed = total > std::numeric_limits<std::uint64_t>::max() - kFreeSpaceReserve
                               ? std::numeric_limits<std::uint64_t>::max()
                               : total + kFreeSpaceReserve;
    if (available < needed) {
        return core::Error("graph bundle requires " + std::to_string(total) +
                           " bytes but the node has only " + std::to_string(available) +
                           " bytes available");
    }
    return {};
}

core::Status validate_bundle_capacity(const std::vector<protocol::GraphBundleFile>& files,
                                      const fs::path& bundle_dir, const Environment& env) {
    std::uint64_t total = 0;
    for (const auto& file : files) {
        // Compared by subtraction before the addition, which could wrap: with a total of max - 5,
        // a file of 5 bytes still fits and one of 6 is refused.
        if (file.size_bytes > std::numeric_limits<std::uint64_t>::max() - total) {
            return core::Error("graph bundle size overflow");
        }
        total += file.size_bytes;
    }
    std::uint64_t limit = bundle_limit(env);
    // The 0 for the available space is never looked at, because the limit test comes first and
    // already fails. This way a bundle over the limit is reported without asking the file system.
    if (total > limit)
        return check_bundle_capacity(total, limit, 0);
    struct statvfs st {};
    if (::statvfs(bundle_dir.c_str(), &st) != 0)
        return core::Error(std::strerror(errno));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. The cast comes first so that the product is worked out in 64 bits.
    std::uint64_t available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return check_bundle_capacity(total, limit, available);
}

core::Result<fs::path> validate_bundle_path(std::string_view path, std::string_view sha256) {
    if (!lowercase_hex_digest(sha256))
        return core::Error("invalid SHA-256 digest");
    fs::path p{std::string(path)};
    auto invalid = [&] { return core::Error("invalid graph bundle path: " + std::string(path)); };
    if (p.is_absolute())
        return invalid();
    for (const auto& part : p) {
        if (part.empty())
            continue;  // a trailing "/" gives an empty last component
        if (part == "." || part == ".." || part == "/" || part.has_root_name())
            return invalid();
    }
    for (std::string_view name : kRequiredFiles) {
        // The raw text is compared, not the parsed path, so "job.json/" gets through the component
        // loop but matches no name here.
        if (path == name)
            return p;
    }
    // The prefix has 14 characters, so an asset path has exactly 78. Its last 64 must equal the
    // declared digest, which ties the file name to the content.
    if (path.size() == kAssetPrefix.size() + 64 && path.starts_with(kAssetPrefix) &&
        path.substr(kAssetPrefix.size()) == sha256) {
        return p;
    }
    return core::Error("unsupported graph bundle path: " + std::string(path));
}

core::Result<fs::path> BundleAdmission::admit(const protocol::GraphBundleFile& file) {
    NODE_TRY(fs::path relative, validate_bundle_path(file.path, file.sha256));
    // The set's insert reports whether the path was new, so the test for a duplicate and the
    // recording are one step.
    if (!admitted_.insert(file.path).second) {
        return core::Error("duplicate graph bundle path: " + file.path);
    }
    if (!file.url.starts_with("https://"))
        return core::Error("graph bundle URL must use HTTPS");
    return relative;
}

core::Status BundleAdmission::check_complete() const {
    // Assets are optional; only the four fixed names are required, and the first one missing in
    // list order is reported.
    for (std::string_view name : kRequiredFiles) {
        if (!admitted_.contains(std::string(name))) {
            return core::Error("graph bundle is missing " + std::string(name));
        }
    }
    return {};
}

}  // namespace node::graph
