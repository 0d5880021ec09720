#pragma once
// Reading one of the node's private files whole (the preferences, the saved sign-in, the executor
// credential file, the runtime record). Loading a private file is also one of the moments at
// which the temporary siblings of writers that died mid-save are cleared away.

#include "core/error.hpp"

#include <filesystem>
#include <string>

namespace node::config {

// The whole file, or the operating system's error text; `missing` is set when there is no file.
core::Result<std::string> read_private_file(const std::filesystem::path& path, bool& missing);

}  // namespace node::config
