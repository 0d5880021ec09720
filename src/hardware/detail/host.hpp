#pragma once
// Facts about the host that come from system calls rather than files: its name and the number of
// processors the node may use.

#include "hardware/detail/probe_roots.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace node::hardware {

// `raw` when it is valid UTF-8; a name in another encoding is left out rather than altered.
std::optional<std::string> usable_host_name(std::optional<std::string> raw);

// The machine's host name; absent when it cannot be read or is not valid UTF-8.
std::optional<std::string> host_name();

// The number of logical processors this process may run on: the processors of its CPU affinity
// mask, held down to the whole processors its control group's CPU quota allows (cgroup v2
// "cpu.max" of its own group and each group above it, at least 1). Absent when the affinity
// cannot be read.
std::optional<std::uint32_t> available_processors(const ProbeRoots& roots = {});

// The whole processors the cgroup v2 quotas of the process's group and its ancestors allow (the
// smallest of them, at least 1); absent when no quota applies or the group cannot be found.
std::optional<std::uint32_t> cgroup_processor_limit(const ProbeRoots& roots = {});

}  // namespace node::hardware
