#pragma once
// Whole files for tests to set up and look at.

#include <filesystem>
#include <string>

namespace node::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace node::testing
