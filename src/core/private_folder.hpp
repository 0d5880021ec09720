#pragma once
// Work folders under the system temporary folder. Other users can create names there too, so a
// folder the node works in must be a real folder (not a symbolic link) that belongs to the node's
// own user; one is created with mode 0700, and an existing one of ours is narrowed to 0700, so
// that nobody else can read job files or plant links among them. A name that fails these checks
// is refused and never written through.

#include "core/error.hpp"

#include <filesystem>
#include <string_view>

namespace node::core {

// The name of the node's work folder in the system temporary folder.
inline constexpr std::string_view node_work_folder_name = "quor-vane-node";

// The node's work folder under `temp_dir`, below which media jobs, transcriptions, graph runs and
// tool runs all work: "quor-vane-node", unless another user of the machine already holds that
// name, in which case this user's own "quor-vane-node-" followed by the user id. Nothing is
// created or checked beyond whose the fixed name is: `ensure_private_folder` still refuses a
// folder of either name that is not a private folder of this user.
std::filesystem::path node_work_folder(const std::filesystem::path& temp_dir);

// Makes sure `folder` is a private folder of this user, creating it (and its missing parents) when
// absent. The parents themselves are taken as they are: the system temporary folder belongs to
// the system.
Status ensure_private_folder(const std::filesystem::path& folder);

}  // namespace node::core
