#pragma once
// One heartbeat sample of the machine: processor load, free memory, the first NVIDIA GPU's load
// and memory, power source, battery charge and thermal state. The connection's heartbeat task
// takes one sample per ping and stamps the ping with `core::unix_millis`.

#include "hardware/detail/probe_roots.hpp"
#include "protocol/node_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace node::hardware {

// `load` (a load average) as a percentage of `processors`, held to 0..100.
double load_percent(double load, std::uint32_t processors);

// `load_percent` over the processors the node may use; absent when their number is unknown or the
// load is not a finite number.
std::optional<double> normalized_load_average(double load, const ProbeRoots& roots = {});

// The 1-minute load average: the first field of "/proc/loadavg" text as a number.
std::optional<double> one_minute_load(std::string_view loadavg);

// Takes a fresh sample. Never fails: every value that cannot be read is left absent, except the
// power source, which Linux always reports. nvidia-smi runs as a child process awaited on the
// caller's executor, without a time limit; the "/proc" and "/sys" files are read directly on the
// caller's thread. sampled_at is taken after the GPU and power readings.
boost::asio::awaitable<protocol::AgentTelemetry> collect_telemetry(ProbeRoots roots = {});

}  // namespace node::hardware
