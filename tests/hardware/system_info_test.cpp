/*
 * Tests the gathering of a machine's description from the bottom up. The parsers for processor,
 * memory and GPU text come first, fed with literal strings, then the functions that read files
 * below a pretend machine's roots, and last collect_system_info, which joins the results into one
 * AgentSystemInfo. Tests that touch files or tools first fill a test::Machine and then pass its
 * roots() to the code under test, so the files have to be written before the call. The host name
 * and, without a quota, the processor count still come from the real host, so those are compared
 * with the functions themselves or cleared, not with fixed values.
 */
#include "hardware/system_info.hpp"

#include "core/record.hpp"
#include "hardware/detail/cpuinfo.hpp"
#include "hardware/detail/host.hpp"
#include "hardware/detail/meminfo.hpp"
#include "hardware/detail/nvidia.hpp"
#include "hardware/machine_fixture.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace json = node::core::json;

namespace node::hardware {
namespace {

using protocol::AgentAcceleratorInfo;
using protocol::AgentSystemInfo;

// The second processor has a different model name, so a parser that let a later line win would
// show up.
constexpr std::string_view x86_cpuinfo =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 154\n"
    "model name\t: 12th Gen Intel(R) Core(TM) i7-1260P\n"
    "flags\t\t: fpu vme de pse\n"
    "\n"
    "processor\t: 1\n"
    "model name\t: second processor\n";

// Holds none of the three keys that name a processor; "CPU implementer" and "CPU part" must not be
// taken for one.
constexpr std::string_view arm64_cpuinfo =
    "processor\t: 0\n"
    "BogoMIPS\t: 108.00\n"
    "Features\t: fp asimd evtstrm aes pmull sha1 sha2 crc32 cpuid\n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 8\n"
    "CPU part\t: 0xd0b\n"
    "\n"
    "processor\t: 1\n"
    "BogoMIPS\t: 108.00\n";

// "Processor" and "processor" differ only in case, and "Hardware" comes last, so the expected
// model needs both the exact key and the first match. The CRLF line ends must not remain in the
// value.
constexpr std::string_view arm32_cpuinfo =
    "Processor\t: ARMv7 Processor rev 4 (v7l)\r\n"
    "processor\t: 0\r\n"
    "Hardware\t: BCM2835\r\n";

// The total is 16318400 kB, which is 16318400 * 1024 = 16710041600 bytes, the number the JSON of
// the CPU accelerator shows further down.
constexpr std::string_view meminfo =
    "MemTotal:       16318400 kB\n"
    "MemFree:         1218736 kB\n"
    "MemAvailable:    9876544 kB\n"
    "Buffers:          412800 kB\n";

// An empty model and std::nullopt are different results: the first means a matching line without a
// value, the second that no line matched.
struct CpuinfoCase {
    std::string rule;
    std::string text;
    std::optional<std::string> model;
};

// The first "model name", "Processor" or "Hardware" line names the processor, even with an empty
// value; 64-bit Arm kernels often name none.
TEST(CpuinfoTest, FirstModelLineNamesTheProcessor) {
    // Only the first colon splits a line: "model name :  kept : colon  " gives the key "model
    // name" and, after trimming, the value "kept : colon".
    const std::vector<CpuinfoCase> cases = {
        {"x86 model name", std::string(x86_cpuinfo), "12th Gen Intel(R) Core(TM) i7-1260P"},
        {"arm64 without a model", std::string(arm64_cpuinfo), std::nullopt},
        {"arm32 Processor comes first", std::string(arm32_cpuinfo), "ARMv7 Processor rev 4 (v7l)"},
        {"Hardware alone", "processor : 0\nHardware : Rockchip RK3588\n", "Rockchip RK3588"},
        {"empty value counts", "model name\t:\nHardware : later\n", ""},
        {"keys match exactly", "model names : x\nmodel name2 : y\nhardware : z\n", std::nullopt},
        {"lines without a colon are skipped", "model name\nmodel name :  kept : colon  \n",
         "kept : colon"},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpuinfo_model(c.text), c.model) << c.rule;
}

// A "/proc/cpuinfo" that cannot be read as UTF-8 names no processor.
TEST(CpuinfoTest, UnreadableOrNonUtf8FileNamesNoProcessor) {
    // One machine goes through three states: no file, a file with a lone 0xE9 byte that is not
    // valid UTF-8, and a good file. Each call to file() truncates, so nothing of the previous text
    // is left.
    test::Machine machine;
    EXPECT_EQ(cpu_model(machine.roots()), std::nullopt);
    machine.file("proc/cpuinfo", "model name : Caf\xE9 CPU\n");
    EXPECT_EQ(cpu_model(machine.roots()), std::nullopt);
    machine.file("proc/cpuinfo", x86_cpuinfo);
    EXPECT_EQ(cpu_model(machine.roots()), "12th Gen Intel(R) Core(TM) i7-1260P");
}

struct MeminfoCase {
    std::string rule;
    std::string text;
    std::string key;
    std::optional<std::uint64_t> bytes;
};

// The first line that begins with the key gives its kibibytes as bytes; a broken value there is
// final, later lines are not consulted.
TEST(MeminfoTest, FirstMatchingLineGivesKibibytesAsBytes) {
    // The key is matched together with its colon, so "MemTotalHigh: 5 kB" is passed over and 7 kB
    // gives 7 * 1024 = 7168. The last case is 2^54 kB, which times 1024 is 2^64, one more than 64
    // bits can hold.
    const std::vector<MeminfoCase> cases = {
        {"total", std::string(meminfo), "MemTotal:", 16318400ull * 1024},
        {"available", std::string(meminfo), "MemAvailable:", 9876544ull * 1024},
        {"missing key", std::string(meminfo), "SwapTotal:", std::nullopt},
        {"colon is part of the key", "MemTotalHigh: 5 kB\nMemTotal: 7 kB\n", "MemTotal:", 7168},
        {"plus sign", "MemTotal: +2 kB\n", "MemTotal:", 2048},
        {"no unit word", "MemTotal: 3\n", "MemTotal:", 3072},
        {"carriage returns", "MemFree: 1 kB\r\nMemTotal: 4 kB\r\n", "MemTotal:", 4096},
        {"not a number", "MemTotal: lots kB\nMemTotal: 4 kB\n", "MemTotal:", std::nullopt},
        {"no value", "MemTotal:\nMemTotal: 4 kB\n", "MemTotal:", std::nullopt},
        {"value glued to the key", "MemTotal:4 kB\n", "MemTotal:", std::nullopt},
        {"too large to scale", "MemTotal: 18014398509481984 kB\n", "MemTotal:", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meminfo_value(c.text, c.key), c.bytes) << c.rule;
}

TEST(MeminfoTest, LinuxMemoryReadsTheRootsMeminfo) {
    test::Machine machine;
    EXPECT_EQ(linux_memory("MemTotal:", machine.roots()), std::nullopt);
    machine.file("proc/meminfo", meminfo);
    EXPECT_EQ(linux_memory("MemTotal:", machine.roots()), 16318400ull * 1024);
}

// Builds an expected entry; std::nullopt for the bytes stands for a GPU whose memory the tool did
// not report as a number.
AgentAcceleratorInfo cuda(std::string name, std::optional<std::uint64_t> bytes,
                          std::uint32_t index) {
    return {"cuda", std::move(name), bytes, index};
}

struct InventoryCase {
    std::string rule;
    std::string text;
    std::vector<AgentAcceleratorInfo> gpus;
};

// Every line counts towards the index, kept or not; the last comma separates name and memory.
TEST(NvidiaInventoryTest, LinesBecomeIndexedCudaEntries) {
    // The inventory gives memory in mebibytes without a unit, so 24564 is expected as 24564 *
    // 1048576 bytes.
    constexpr std::uint64_t mib = 1048576;
    // In the three-line case the middle line has no comma and yields no entry, yet it uses up
    // index 1, so GPU B gets index 2. "Board, rev 2 , 1024" splits at its last comma, and the
    // space before that comma is trimmed off the name.
    const std::vector<InventoryCase> cases = {
        {"one GPU",
         "NVIDIA GeForce RTX 4090, 24564",
         {cuda("NVIDIA GeForce RTX 4090", 24564 * mib, 0)}},
        {"two GPUs",
         "NVIDIA A100, 40960\r\nNVIDIA A100, 40960\r\n",
         {cuda("NVIDIA A100", 40960 * mib, 0), cuda("NVIDIA A100", 40960 * mib, 1)}},
        {"a line without a comma still counts",
         "GPU A, 8192\nNo devices were found\nGPU B, 4096",
         {cuda("GPU A", 8192 * mib, 0), cuda("GPU B", 4096 * mib, 2)}},
        {"empty lines count", "\nGPU, 1", {cuda("GPU", mib, 1)}},
        {"placeholder memory", "Tesla K80, [N/A]", {cuda("Tesla K80", std::nullopt, 0)}},
        {"commas in the name", "Board, rev 2 , 1024", {cuda("Board, rev 2", 1024 * mib, 0)}},
        {"empty name", ", 512", {cuda("", 512 * mib, 0)}},
        {"plus sign", "GPU, +2", {cuda("GPU", 2 * mib, 0)}},
        {"no comma anywhere", "No devices were found", {}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        // Comparing the JSON text also checks that an unknown memory size is left out of the
        // entry.
        EXPECT_EQ(json::to_text(parse_nvidia_inventory(c.text)), json::to_text(c.gpus)) << c.rule;
    }
}

// A host name is kept byte for byte when it is UTF-8 and left out otherwise.
TEST(HostTest, HostNameMustBeUtf8) {
    EXPECT_EQ(usable_host_name(std::string("build-box")), "build-box");
    EXPECT_EQ(usable_host_name(std::string("b\xC3\xBC"
                                           "ro")),
              "b\xC3\xBC"
              "ro");
    // The byte 0xFC never occurs in UTF-8, so the whole name is dropped, not repaired.
    EXPECT_EQ(usable_host_name(std::string("b\xFC"
                                           "ro")),
              std::nullopt);
    EXPECT_EQ(usable_host_name(std::nullopt), std::nullopt);
    // Holds on a host with or without a usable name: whatever host_name() returns must pass its
    // own filter.
    EXPECT_EQ(host_name().has_value(), usable_host_name(host_name()).has_value());
}

struct CgroupCase {
    std::string rule;
    std::string membership;
    std::vector<std::pair<std::string, std::string>> cpu_max;  // group folder, "cpu.max" text
    std::optional<std::uint32_t> limit;
};

// The tightest CPU quota on the way from the process's group to the root bounds the processor
// count, rounded down and never below one.
TEST(HostTest, CgroupQuotaLimitsTheProcessors) {
    // The limit is quota divided by period. For "parent is tighter" the group allows 400000 /
    // 100000 = 4, but its parent allows 1.5, rounded down to 1. For "fraction of a processor" 0.5
    // rounds down to 0 and is raised to 1.
    const std::vector<CgroupCase> cases = {
        {"own group", "0::/app.slice/node\n", {{"app.slice/node", "200000 100000\n"}}, 2},
        {"parent is tighter",
         "0::/app.slice/node\n",
         {{"app.slice", "150000 100000\n"}, {"app.slice/node", "400000 100000\n"}},
         1},
        {"no quota", "0::/app.slice/node\n", {{"app.slice/node", "max 100000\n"}}, std::nullopt},
        {"fraction of a processor", "0::/x\n", {{"x", "50000 100000\n"}}, 1},
        {"namespace root", "0::/\n", {{"", "300000 100000\n"}}, 3},
        {"legacy hierarchy only", "4:cpu,cpuacct:/x\n", {{"x", "100000 100000\n"}}, std::nullopt},
        {"path leaving the mount", "0::/../../etc\n", {{"", "100000 100000\n"}}, std::nullopt},
        {"unreadable quota", "0::/x\n", {{"x", "lots\n"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new machine for each case, since a "cpu.max" left by an earlier one could bound a
        // later one.
        test::Machine machine;
        machine.file("proc/self/cgroup", c.membership);
        // An empty group name puts "cpu.max" directly into "sys/fs/cgroup", the root group.
        for (const auto& [group, text] : c.cpu_max)
            machine.file(std::filesystem::path("sys/fs/cgroup") / group / "cpu.max", text);
        EXPECT_EQ(cgroup_processor_limit(machine.roots()), c.limit) << c.rule;
    }
}

TEST(HostTest, AvailableProcessorsHonoursTheQuota) {
    test::Machine machine;
    // No cgroup file exists yet, so the count depends on the real host and only its lower bound
    // can be checked. The quota written afterwards is one processor, which gives 1 however many
    // the host has.
    auto unlimited = available_processors(machine.roots());
    ASSERT_TRUE(unlimited.has_value());
    EXPECT_GE(*unlimited, 1u);
    machine.file("proc/self/cgroup", "0::/node\n");
    machine.file("sys/fs/cgroup/node/cpu.max", "100000 100000\n");
    EXPECT_EQ(available_processors(machine.roots()), 1u);
}

// Runs the whole collection to its end. The coroutine writes to info through a reference, so info
// is complete only once run_async has returned.
AgentSystemInfo probe(const test::Machine& machine) {
    AgentSystemInfo info;
    node::testing::run_async(
        [&]() -> asio::awaitable<void> { info = co_await collect_system_info(machine.roots()); });
    return info;
}

// A stand-in nvidia-smi that answers only the inventory query, with the exact arguments.
std::string nvidia_inventory(std::string_view lines) {
    // The lines are pasted into a single-quoted printf format, so "\\n" in a caller's literal
    // becomes a line feed in the output, and a quote or percent sign in them would change the
    // script. Other arguments end with status 9, which counts as no answer.
    return "if [ \"$1\" = --query-gpu=name,memory.total ] && "
           "[ \"$2\" = --format=csv,noheader,nounits ] && [ $# = 2 ]; then printf '" +
           std::string(lines) + "'; else exit 9; fi";
}

// Without nvidia-smi and rocminfo the machine reports itself: one "cpu" accelerator named by the
// processor model, with the host's memory.
TEST(SystemInfoTest, MachineWithoutGpuToolsReportsItsCpu) {
    test::Machine machine;
    machine.file("proc/cpuinfo", x86_cpuinfo);
    machine.file("proc/meminfo", meminfo);
    // With arguments other than "-r" the test fails, printf is skipped and the script ends with a
    // non-zero status, so the release would be missing.
    machine.tool("uname", "[ \"$*\" = -r ] && printf '6.1.0-28-arm64\\n'");
    AgentSystemInfo info = probe(machine);

    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.architecture, build_architecture());
    EXPECT_EQ(info.os_version, "6.1.0-28-arm64");
    EXPECT_EQ(info.hostname, host_name());
    EXPECT_EQ(info.cpu_model, "12th Gen Intel(R) Core(TM) i7-1260P");
    EXPECT_EQ(info.logical_cores, available_processors(machine.roots()));
    EXPECT_EQ(info.memory_total_bytes, 16318400ull * 1024);
    EXPECT_EQ(json::to_text(info.accelerators),
              R"([{"backend":"cpu","name":"12th Gen Intel(R) Core(TM) i7-1260P",)"
              R"("memory_total_bytes":16710041600,"index":0}])");
}

// An Arm board without a model line and with an unreadable total leaves both out, and its CPU
// entry is the bare "CPU"; no uname leaves the kernel release out.
TEST(SystemInfoTest, UnknownModelAndMemoryLeaveTheMembersOut) {
    test::Machine machine;
    machine.file("proc/cpuinfo", arm64_cpuinfo);
    machine.file("proc/meminfo", "MemTotal:  unknown kB\n");
    AgentSystemInfo info = probe(machine);
    // The host name and processor count differ between hosts and the architecture between builds,
    // so they are cleared or fixed before the whole record is compared as text.
    info.hostname.reset();
    info.logical_cores.reset();
    info.architecture = "aarch64";
    EXPECT_EQ(json::to_text(info), R"({"platform":"linux","architecture":"aarch64",)"
                                   R"("accelerators":[{"backend":"cpu","name":"CPU","index":0}]})");
}

// NVIDIA GPUs win and rocminfo is then not asked at all.
TEST(SystemInfoTest, NvidiaGpusComeFirst) {
    test::Machine machine;
    machine.file("proc/meminfo", meminfo);
    // The first GPU has 23034 * 1048576 = 24152899584 bytes; the second keeps its entry and index
    // but has no memory member.
    machine.tool("nvidia-smi", nvidia_inventory("NVIDIA L4, 23034\\nNVIDIA L4, [N/A]\\n"));
    machine.tool("rocminfo", ": > \"$0.ran\"; printf 'ROCk module is loaded'");
    AgentSystemInfo info = probe(machine);
    EXPECT_EQ(
        json::to_text(info.accelerators),
        R"([{"backend":"cuda","name":"NVIDIA L4","memory_total_bytes":24152899584,"index":0},)"
        R"({"backend":"cuda","name":"NVIDIA L4","index":1}])");
    EXPECT_FALSE(std::filesystem::exists(machine.root() / "bin/rocminfo.ran"));
}

struct FallbackCase {
    std::string rule;
    std::optional<std::string> nvidia_body;  // none: not installed
    std::optional<std::string> rocminfo_body;
    std::string backend;
};

// An nvidia-smi that fails, prints nothing or prints no GPU line hands over to rocminfo, whose
// answer only has to be there; without one the CPU stands in.
TEST(SystemInfoTest, AcceleratorSourcesFallThrough) {
    // "nvidia-smi fails" prints a well-formed GPU line, so it is the exit status 6 alone that
    // discards it.
    const std::vector<FallbackCase> cases = {
        {"no nvidia-smi, rocminfo answers", std::nullopt, "printf 'Agent 1'", "rocm"},
        {"nvidia-smi prints nothing", "exit 0", "printf 'Agent 1'", "rocm"},
        {"nvidia-smi prints no GPU line", "printf 'No devices were found\\n'", "printf 'x'",
         "rocm"},
        {"nvidia-smi fails", "printf 'GPU, 1'; exit 6", "printf 'Agent 1'", "rocm"},
        {"rocminfo fails", std::nullopt, "printf 'Agent 1'; exit 1", "cpu"},
        {"rocminfo prints white space", "exit 0", "printf '\\n '", "cpu"},
        {"neither tool", std::nullopt, std::nullopt, "cpu"},
    };
    for (const auto& c : cases) {
        test::Machine machine;
        machine.file("proc/cpuinfo", x86_cpuinfo);
        if (c.nvidia_body)
            machine.tool("nvidia-smi", *c.nvidia_body);
        if (c.rocminfo_body)
            machine.tool("rocminfo", *c.rocminfo_body);
        AgentSystemInfo info = probe(machine);
        // Must stop the test on failure, because the checks below index the first element.
        ASSERT_EQ(info.accelerators.size(), 1u) << c.rule;
        EXPECT_EQ(info.accelerators[0].backend, c.backend) << c.rule;
        EXPECT_EQ(info.accelerators[0].index, 0u) << c.rule;
        if (c.backend == "rocm") {
            // The entry has a fixed name and no memory; nothing of what rocminfo printed, such as
            // "Agent 1", appears in it.
            EXPECT_EQ(json::to_text(info.accelerators[0]),
                      R"({"backend":"rocm","name":"AMD ROCm accelerator","index":0})");
        }
    }
}

}  // namespace
}  // namespace node::hardware
