#pragma once
// Whole files and folder listings for tests to set up and look at.

#include <filesystem>
#include <string>
#include <vector>

namespace node::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `content`, creating the folders above it.
void write_file(const std::filesystem::path& path, const std::string& content);

// Names in `folder`, sorted, so a test can see that no temporary file was left behind; none when
// the folder cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace node::testing
