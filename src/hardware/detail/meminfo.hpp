#pragma once
// Values of "/proc/meminfo", which the kernel gives in kibibytes ("MemTotal:       16318400 kB").

#include "hardware/detail/probe_roots.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace node::hardware {

// The value of the first line of `meminfo` that begins with `key` (colon included, "MemTotal:"),
// in bytes. The second whitespace-separated piece of that line must be an unsigned decimal number
// of kibibytes; when it is not, the value is absent and later lines are not consulted.
std::optional<std::uint64_t> meminfo_value(std::string_view meminfo, std::string_view key);

// `meminfo_value` of the machine's "/proc/meminfo"; absent when the file cannot be read.
std::optional<std::uint64_t> linux_memory(std::string_view key, const ProbeRoots& roots = {});

}  // namespace node::hardware
