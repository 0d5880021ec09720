#pragma once
// Where the probes look at the machine. The defaults are the machine itself; tests point the roots
// at fixture folders and the tool search path at a folder of stand-in tools, so that a probe reads
// a known "/proc/meminfo" and runs a known "nvidia-smi" instead of the real ones.

#include <filesystem>
#include <optional>
#include <string>

namespace node::hardware {

struct ProbeRoots {
    // Stands for "/proc": "cpuinfo", "meminfo", "loadavg" and "self/cgroup" are read below it.
    std::filesystem::path proc = "/proc";
    // Stands for "/sys": "class/power_supply", "class/thermal" and "fs/cgroup" lie below it.
    std::filesystem::path sys = "/sys";
    // The PATH along which system tools ("uname", "nvidia-smi", "rocminfo") are found and which
    // they get as their own; none means the node's own PATH.
    std::optional<std::string> tool_path;
};

}  // namespace node::hardware
