#pragma once
// Reading the two values the start-up checks need from a process status file
// ("/proc/<pid>/status"): the effective user id and the process name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace node::linux_startup {

// The second number of the first line that begins with "Uid:" (real, effective, saved, file
// system), as an unsigned 32-bit decimal number; a leading "+" is allowed. None for anything else.
std::optional<std::uint32_t> effective_uid_from_status(std::string_view status);

// The second whitespace-separated piece of the first line that begins with "Name:". A name with
// blanks therefore yields only its first word.
std::optional<std::string> process_name_from_status(std::string_view status);

// An unsigned 32-bit decimal number with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace node::linux_startup
