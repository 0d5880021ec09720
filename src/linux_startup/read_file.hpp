#pragma once
// Whole small files of the process and device file systems, read without any error reporting: the
// start-up checks treat an unreadable file as a value that is not there.

#include <filesystem>
#include <optional>
#include <string>

namespace node::linux_startup {

std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace node::linux_startup
