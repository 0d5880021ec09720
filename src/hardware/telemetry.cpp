/*
 * Takes one sample of the machine's load, memory, power and temperature by combining the other
 * probes. The GPU query comes first and suspends the coroutine; what follows runs without another
 * suspension, so the time stamp lies close to the file readings around it. The processor load
 * passes from the load average text through normalized_load_average to load_percent.
 */
#include "hardware/telemetry.hpp"

#include "core/time_text.hpp"
#include "hardware/detail/command_output.hpp"
#include "hardware/detail/host.hpp"
#include "hardware/detail/meminfo.hpp"
#include "hardware/detail/nvidia.hpp"
#include "hardware/detail/power.hpp"
#include "hardware/detail/sys_text.hpp"
#include "hardware/detail/thermal.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace asio = boost::asio;

namespace node::hardware {

// A load of 2 on 8 processors gives 25, while 12 on 8 would give 150 and is held to 100. The
// caller must rule out 0 processors and a NaN load, as normalized_load_average does.
double load_percent(double load, std::uint32_t processors) {
    return std::clamp(load / static_cast<double>(processors) * 100.0, 0.0, 100.0);
}

std::optional<double> normalized_load_average(double load, const ProbeRoots& roots) {
    if (!std::isfinite(load))
        return std::nullopt;
    // This count respects a cgroup quota: a load of 1 in a group allowed 2 of 16 processors gives
    // 50 percent.
    auto processors = available_processors(roots);
    if (!processors || *processors == 0)
        return std::nullopt;
    return load_percent(load, *processors);
}

std::optional<double> one_minute_load(std::string_view loadavg) {
    auto fields = whitespace_fields(loadavg);
    if (fields.empty())
        return std::nullopt;
    return parse_float(fields.front());
}

asio::awaitable<protocol::AgentTelemetry> collect_telemetry(ProbeRoots roots) {
    protocol::AgentTelemetry sample;
    if (auto gpu = co_await command_output("nvidia-smi", nvidia_telemetry_args(), roots)) {
        NvidiaTelemetry first = parse_nvidia_telemetry(*gpu);
        sample.accelerator_utilization_percent = first.utilization_percent;
        sample.accelerator_memory_used_bytes = first.memory_used_bytes;
        sample.accelerator_memory_total_bytes = first.memory_total_bytes;
    }

    PowerState power = power_state(roots);
    sample.power_source = std::move(power.power_source);
    sample.battery_percent = power.battery_percent;
    sample.low_power_mode = power.low_power_mode;

    sample.sampled_at = core::rfc3339_utc(core::system_now());

    if (auto loadavg = read_text(roots.proc / "loadavg")) {
        if (auto load = one_minute_load(*loadavg))
            sample.cpu_load_percent = normalized_load_average(*load, roots);
    }
    sample.memory_available_bytes = linux_memory("MemAvailable:", roots);
    sample.thermal_state = linux_thermal_state(roots);
    co_return sample;
}

}  // namespace node::hardware
