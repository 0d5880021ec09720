#pragma once
// The host as the relay sees it in the hello and in inventory answers: operating system, processor
// architecture, kernel release, host name, processor model, usable cores, memory and accelerators.

#include "hardware/detail/probe_roots.hpp"
#include "protocol/node_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::hardware {

// The processor architecture the node was built for ("aarch64" on 64-bit Arm).
std::string_view build_architecture();

// The accelerator list when neither nvidia-smi nor rocminfo answered: the processor itself, named
// by its model ("CPU" when the model is unknown), with the host's memory when known.
protocol::AgentAcceleratorInfo cpu_accelerator(const std::optional<std::string>& model,
                                               std::optional<std::uint64_t> memory_total_bytes);

// Describes the host. Never fails: whatever cannot be found out is left absent, and the
// accelerator list always holds at least one entry (NVIDIA GPUs, else one ROCm entry, else the
// CPU). The small "/proc" files are read directly on the caller's thread; the tools ("uname",
// "nvidia-smi", and "rocminfo" only when nvidia-smi gave nothing) run as child processes awaited
// on the caller's executor, one after another and without a time limit.
boost::asio::awaitable<protocol::AgentSystemInfo> collect_system_info(ProbeRoots roots = {});

}  // namespace node::hardware
