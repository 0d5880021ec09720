/*
 * Assembles the description of the host from kernel files, build-time constants and the output of
 * system tools. collect_system_info suspends while each tool runs and settles the accelerators
 * last, because the CPU fallback reuses the processor model and memory found earlier.
 */
#include "hardware/system_info.hpp"

#include "hardware/detail/command_output.hpp"
#include "hardware/detail/cpuinfo.hpp"
#include "hardware/detail/host.hpp"
#include "hardware/detail/meminfo.hpp"
#include "hardware/detail/nvidia.hpp"

#include <utility>

namespace asio = boost::asio;

namespace node::hardware {

namespace {

// Built outside the coroutine: g++ 12 cannot copy a braced list into a coroutine frame.
std::vector<std::string> uname_args() {
    return {"-r"};
}

protocol::AgentAcceleratorInfo rocm_accelerator() {
    protocol::AgentAcceleratorInfo rocm;
    rocm.backend = "rocm";
    rocm.name = "AMD ROCm accelerator";
    rocm.index = 0;
    return rocm;
}

}  // namespace

// Chosen by the preprocessor, so it names the target of the build and not the running kernel. A
// 32-bit RISC-V build matches no branch and gives "unknown".
std::string_view build_architecture() {
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__arm__)
    return "arm";
#elif defined(__i386__)
    return "x86";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__)
    return "powerpc64";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

protocol::AgentAcceleratorInfo cpu_accelerator(const std::optional<std::string>& model,
                                               std::optional<std::uint64_t> memory_total_bytes) {
    protocol::AgentAcceleratorInfo cpu;
    cpu.backend = "cpu";
    cpu.name = model ? *model : "CPU";
    cpu.memory_total_bytes = memory_total_bytes;
    cpu.index = 0;
    return cpu;
}

// The roots are taken by value so that the coroutine holds its own copy across suspensions, where
// a reference to a caller's temporary could dangle.
asio::awaitable<protocol::AgentSystemInfo> collect_system_info(ProbeRoots roots) {
    protocol::AgentSystemInfo info;
    info.cpu_model = cpu_model(roots);
    info.memory_total_bytes = linux_memory("MemTotal:", roots);
    info.platform = "linux";
    info.architecture = std::string(build_architecture());
    info.os_version = co_await command_output("uname", uname_args(), roots);
    info.hostname = host_name();
    info.logical_cores = available_processors(roots);

    if (auto inventory = co_await command_output("nvidia-smi", nvidia_inventory_args(), roots)) {
        info.accelerators = parse_nvidia_inventory(*inventory);
    }
    // Also true when nvidia-smi answered but no line of its output could be parsed as a GPU.
    if (info.accelerators.empty()) {
        // The text of rocminfo is not parsed: an answer of whatever content adds the one fixed
        // entry, without a memory size.
        if (co_await command_output("rocminfo", {}, roots))
            info.accelerators.push_back(rocm_accelerator());
        else
            info.accelerators.push_back(cpu_accelerator(info.cpu_model, info.memory_total_bytes));
    }
    co_return info;
}

}  // namespace node::hardware
