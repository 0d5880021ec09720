#pragma once
// The checks a graph request passes before anything is downloaded or started, and the folders a
// run works in.
//
// Each job gets a fresh workspace below the node work folder, "graphs/<id>",
// holding "bundle" (every admitted bundle file at its relative path) and "run" (the worker's run
// folder, which the worker itself creates). `GraphWorkspaceCleanup` deletes the workspace on every
// way out of a run. The bundle's total size is compared with the node's limit and with the free
// space before any download; each file is admitted (path, digest, uniqueness, HTTPS) as the bundle
// phase reaches it, and afterwards the four description files must all have been named.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "graph/context.hpp"
#include "protocol/request_records.hpp"

namespace node::graph {

inline constexpr std::uint64_t kDefaultBundleLimit = 107374182400ull;  // 100 GiB
inline constexpr std::uint64_t kFreeSpaceReserve = 1073741824ull;      // 1 GiB
inline constexpr std::size_t kMaxJobIdBytes = 128;

// 1 to 128 bytes; an ASCII letter or digit first, then letters, digits and "-" only, so an id is
// always one harmless folder name.
bool is_valid_job_id(std::string_view id);

struct JobLayout {
    std::filesystem::path workspace;
    std::filesystem::path bundle;
    std::filesystem::path run;
};

// The root of all graph workspaces: the node work folder (see core::node_work_folder) joined with
// "graphs".
std::filesystem::path workspace_root(const Environment& env);

// Tests the id ("invalid graph job id"), deletes a leftover workspace of the same id, and creates
// the bundle folder. The two shared levels of the root are private folders of this user (0700,
// real folders, never links), because other users can create names in the temporary folder.
boost::asio::awaitable<core::Result<JobLayout>> prepare_job_layout(rt::BlockingPool& pool,
                                                                   std::filesystem::path root,
                                                                   std::string job_id);

// Deletes the workspace tree when it goes away; errors are ignored.
class GraphWorkspaceCleanup {
public:
    explicit GraphWorkspaceCleanup(std::filesystem::path workspace)
        : workspace_(std::move(workspace)) {}
    GraphWorkspaceCleanup(const GraphWorkspaceCleanup&) = delete;
    GraphWorkspaceCleanup& operator=(const GraphWorkspaceCleanup&) = delete;
    ~GraphWorkspaceCleanup();

private:
    std::filesystem::path workspace_;
};

// QUORVANE_NODE_MAX_GRAPH_BUNDLE_BYTES when it is a plain unsigned decimal (one leading "+"
// allowed) above 0 that fits 64 bits, else the default of 100 GiB.
std::uint64_t bundle_limit(const Environment& env);

// The comparisons of the capacity check, apart from reading the numbers.
core::Status check_bundle_capacity(std::uint64_t total, std::uint64_t limit,
                                   std::uint64_t available);

// Sums the declared sizes, compares with the limit and with the space available to an unprivileged
// process on the file system of `bundle_dir`.
core::Status validate_bundle_capacity(const std::vector<protocol::GraphBundleFile>& files,
                                      const std::filesystem::path& bundle_dir,
                                      const Environment& env);

// The relative path a bundle file takes in the bundle folder, or why it is refused.
core::Result<std::filesystem::path> validate_bundle_path(std::string_view path,
                                                         std::string_view sha256);

// The bundle phase's admission of files, one at a time, and its completeness test.
class BundleAdmission {
public:
    // Path and digest rules, then the duplicate test, then the "https://" test.
    core::Result<std::filesystem::path> admit(const protocol::GraphBundleFile& file);
    // "graph bundle is missing {}" for the first description file never admitted.
    core::Status check_complete() const;

private:
    std::set<std::string> admitted_;
};

}  // namespace node::graph
