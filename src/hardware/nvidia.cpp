/*
 * Builds the nvidia-smi arguments for the inventory and telemetry queries and parses the CSV text
 * they print. The field order in the arguments is the order the matching parser expects, so the
 * two must change together.
 */
#include "hardware/detail/nvidia.hpp"

#include "core/text.hpp"
#include "hardware/detail/sys_text.hpp"

#include <algorithm>
#include <limits>

namespace node::hardware {

std::vector<std::string> nvidia_inventory_args() {
    return {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"};
}

std::vector<std::string> nvidia_telemetry_args() {
    return {"--query-gpu=utilization.gpu,memory.used,memory.total",
            "--format=csv,noheader,nounits"};
}

std::vector<protocol::AgentAcceleratorInfo> parse_nvidia_inventory(std::string_view text) {
    std::vector<protocol::AgentAcceleratorInfo> gpus;
    const auto lines = text_lines(text);
    const std::size_t count =
        std::min<std::size_t>(lines.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t number = 0; number < count; ++number) {
        std::string_view line = lines[number];
        // A name may itself contain commas, so the last one is the separator: "A, B, 8192" splits
        // into "A, B" and 8192.
        std::size_t comma = line.rfind(',');
        if (comma == std::string_view::npos)
            continue;
        protocol::AgentAcceleratorInfo gpu;
        gpu.backend = "cuda";
        gpu.name = std::string(core::trim(line.substr(0, comma)));
        gpu.memory_total_bytes = parse_scaled(core::trim(line.substr(comma + 1)), mebibyte);
        // The index is the line's position, so a skipped line still uses up its number and later
        // GPUs keep theirs.
        gpu.index = static_cast<std::uint32_t>(number);
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

NvidiaTelemetry parse_nvidia_telemetry(std::string_view text) {
    NvidiaTelemetry sample;
    const auto lines = text_lines(text);
    if (lines.empty())
        return sample;
    std::vector<std::string_view> fields;
    std::string_view rest = lines.front();
    for (;;) {
        std::size_t comma = rest.find(',');
        // When no comma is left, find gives npos and substr takes the whole rest as the last
        // field.
        fields.push_back(core::trim(rest.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // A field that is missing or not a number, such as "[N/A]", leaves its own value absent
    // without affecting the others.
    if (fields.size() > 0)
        sample.utilization_percent = parse_float(fields[0]);
    if (fields.size() > 1)
        sample.memory_used_bytes = parse_scaled(fields[1], mebibyte);
    if (fields.size() > 2)
        sample.memory_total_bytes = parse_scaled(fields[2], mebibyte);
    return sample;
}

}  // namespace node::hardware
