#pragma once
// The processor model named in "/proc/cpuinfo". PCs name it in "model name" lines; 32-bit Arm
// kernels in "Processor" or "Hardware" lines; many 64-bit Arm kernels not at all.

#include "hardware/detail/probe_roots.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace node::hardware {

// The value, trimmed, of the first line whose key (the part before its first ":", trimmed) is
// exactly "Hardware", "Processor" or "model name"; an empty value counts. Lines without a colon
// are skipped. Absent when no line has one of these keys.
std::optional<std::string> cpuinfo_model(std::string_view cpuinfo);

// `cpuinfo_model` of the machine's "/proc/cpuinfo"; absent when it cannot be read or is not UTF-8.
std::optional<std::string> cpu_model(const ProbeRoots& roots = {});

}  // namespace node::hardware
