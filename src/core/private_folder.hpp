#pragma once
// Work folders under the system temporary folder. Other users can create names there too, so a
// folder the node works in must be a real folder (not a symbolic link) that belongs to the node's
// own user; one is created with mode 0700, and an existing one of ours is narrowed to 0700, so
// that nobody else can read job files or plant links among them. A name that fails these checks
// is refused and never written through.

#include "core/error.hpp"

#include <filesystem>

namespace node::core {

// Makes sure `folder` is a private folder of this user, creating it (and its missing parents) when
// absent. The parents themselves are taken as they are: the system temporary folder belongs to
// the system.
Status ensure_private_folder(const std::filesystem::path& folder);

}  // namespace node::core
