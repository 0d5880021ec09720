#pragma once
// Finding another running node of the same user, so that a second start can warn before the
// single-instance service hands over to it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace node::linux_startup {

struct ExistingNodeProcess {
    std::uint32_t pid = 0;
    std::string detail;  // the first argument of its command line, for the warning
};

// The process names that count as a node.
inline constexpr const char* node_process_names[] = {"quor.vane-node", "quor-vane-node"};

// The node process with the lowest process id under `proc_root` (normally "/proc") other than
// `own_pid`, whose name is one of the node's and whose effective user is `own_uid`. Unreadable
// entries are passed over; none when nothing fits or the folder cannot be listed.
std::optional<ExistingNodeProcess> existing_node_process(
    std::uint32_t own_pid, std::uint32_t own_uid, const std::filesystem::path& proc_root = "/proc");

}  // namespace node::linux_startup
