#pragma once
// The two nvidia-smi queries the node makes, both with "--format=csv,noheader,nounits": one line
// per GPU, fields separated by ", ", memory in mebibytes, "[N/A]" where the driver has no value.

#include "protocol/node_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::hardware {

inline constexpr std::uint64_t mebibyte = 1048576;

// Builds the argument vectors of the inventory and the telemetry query.
std::vector<std::string> nvidia_inventory_args();
std::vector<std::string> nvidia_telemetry_args();

// The answer to "--query-gpu=name,memory.total": one "cuda" accelerator per line that holds a
// ",". The part before the line's last "," is the name (trimmed; it may be empty or hold commas),
// the part after it the memory in mebibytes (absent when it is not a number). The index is the
// line's number counted from 0 over every line of the text, the skipped ones included.
std::vector<protocol::AgentAcceleratorInfo> parse_nvidia_inventory(std::string_view text);

struct NvidiaTelemetry {
    std::optional<double> utilization_percent;
    std::optional<std::uint64_t> memory_used_bytes;
    std::optional<std::uint64_t> memory_total_bytes;

    friend bool operator==(const NvidiaTelemetry&, const NvidiaTelemetry&) = default;
};

// The answer to "--query-gpu=utilization.gpu,memory.used,memory.total", first GPU (first line)
// only. Each of the three fields stands alone: a missing or non-numeric one leaves only its own
// value absent.
NvidiaTelemetry parse_nvidia_telemetry(std::string_view text);

}  // namespace node::hardware
