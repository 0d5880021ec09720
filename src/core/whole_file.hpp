#pragma once
// Reading a whole file into memory, for the small files the node reads in one go: settings and
// records, the engine's reports, and the text files of "/proc" and "/sys".

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace node::core {

// Every byte of the file at `path`, read to its end: files under "/proc" and "/sys" report a size
// of 0, so the size is never trusted. Opening and reading fail alike with the operating system's
// reason alone, its error number (std::system_category) as the kind, so that each caller names the
// file in its own words and can tell a missing file from the rest. Blocking file work: callers on
// the runtime run it on the blocking pool.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace node::core
