#pragma once
// Reading a small file of the node's own whole, with the operating system's error text on failure.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace node::vistrel {

// The whole file, or the operating system's error text; `missing` is set when there is no file.
core::Result<std::string> read_whole_file(const std::filesystem::path& path, bool& missing);

}  // namespace node::vistrel
