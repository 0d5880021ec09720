/*
 * Checks how readings of the host become a telemetry sample, from the bottom up. The first tests
 * hand text or a small made-up folder tree to one parser or reader at a time, for the GPU, power
 * supplies, thermal zones and load. The later ones run collect_telemetry against a whole fixture
 * machine and compare the JSON written from its result. Rows that need files build their own
 * machine, so nothing leaks from one row to the next. A number that cannot be read is expected to
 * be absent, not zero.
 */
#include "hardware/telemetry.hpp"

#include "core/record.hpp"
#include "hardware/detail/nvidia.hpp"
#include "hardware/detail/power.hpp"
#include "hardware/detail/thermal.hpp"
#include "hardware/machine_fixture.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = node::core::json;

namespace node::hardware {
namespace {

using protocol::AgentTelemetry;

// nvidia-smi reports memory in MiB while the sample holds bytes. The 64-bit type matters: 24564 *
// mib is 25757220864, which does not fit in 32 bits.
constexpr std::uint64_t mib = 1048576;

// The expected sample lists utilisation in percent, then used and total memory in bytes. An empty
// optional stands for a field that gave no usable number.
struct NvidiaCase {
    std::string rule;
    std::string text;
    NvidiaTelemetry sample;
};

// Only the first GPU's line counts, and each field stands alone.
TEST(NvidiaTelemetryTest, FirstLineFieldsStandAlone) {
    // In the "first GPU only" row the text ends at the first line break and the carriage return
    // does no harm: 5 percent, 1 MiB used, 2 MiB total. Utilisation may have decimals but must be
    // finite, so nan and inf give nothing. Memory must be a whole number, so 2.5 gives nothing
    // while +3 gives 3 MiB.
    const std::vector<NvidiaCase> cases = {
        {"all three", "37, 1024, 24564", {37.0, 1024 * mib, 24564 * mib}},
        {"first GPU only", "5, 1, 2\r\n90, 3, 4\n", {5.0, mib, 2 * mib}},
        {"placeholder utilisation", "[N/A], 512, 1024", {std::nullopt, 512 * mib, 1024 * mib}},
        {"placeholder memory", "12.5, [N/A], 8192", {12.5, std::nullopt, 8192 * mib}},
        {"not-a-number utilisation", "nan, 1, 2", {std::nullopt, mib, 2 * mib}},
        {"infinite utilisation", "inf, 1, 2", {std::nullopt, mib, 2 * mib}},
        {"missing fields", "7", {7.0, std::nullopt, std::nullopt}},
        {"extra fields ignored", "1, 2, 3, 4", {1.0, 2 * mib, 3 * mib}},
        {"empty fields", ",,", {}},
        {"empty text", "", {}},
        {"fractional memory is no count", "1, 2.5, +3", {1.0, std::nullopt, 3 * mib}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_nvidia_telemetry(c.text), c.sample) << c.rule;
}

// One folder under power_supply. An empty optional means the file is not created at all, which
// differs from a file with blank text; a given string is written as it stands, with or without a
// newline.
struct Supply {
    std::string name;
    std::optional<std::string> type;  // none: no "type" file
    std::optional<std::string> online;
    std::optional<std::string> capacity;
};

struct PowerCase {
    std::string rule;
    std::vector<Supply> supplies;
    std::string source;
    std::optional<double> battery;
};

// An online external supply wins, then a battery, then any external supply or no typed supply at
// all; only supplies of other kinds leave the source unknown.
TEST(PowerTest, PowerSourceFollowsTheSupplies) {
    // With AC offline and BAT0 at 57 the source is "battery"; with AC online it is "external", yet
    // the charge is still reported. A missing or non-numeric capacity drops only the percentage,
    // not the source. The untyped row would read "unknown" if its entries counted as supplies of
    // another kind, so "external" shows they are passed over.
    const std::vector<PowerCase> cases = {
        {"desktop without supplies", {}, "external", std::nullopt},
        {"laptop on battery",
         {{"AC", "Mains\n", "0\n", {}}, {"BAT0", "Battery\n", {}, "57\n"}},
         "battery",
         57.0},
        {"laptop on mains keeps its charge",
         {{"AC", "Mains\n", "1\n", {}}, {"BAT0", "Battery\n", {}, "80\n"}},
         "external",
         80.0},
        {"USB-C charger online",
         {{"ucsi", "USB_C", "1", {}}, {"BAT1", "Battery", {}, "99"}},
         "external",
         99.0},
        {"mains offline without battery", {{"AC", "Mains", "0", {}}}, "external", std::nullopt},
        {"UPS only", {{"ups0", "UPS", {}, {}}}, "unknown", std::nullopt},
        {"UPS and battery",
         {{"ups0", "UPS", {}, {}}, {"BAT0", "Battery", {}, "12"}},
         "battery",
         12.0},
        {"untyped entries are skipped",
         {{"odd", {}, "1", {}}, {"blank", "  \n", "1", {}}},
         "external",
         std::nullopt},
        {"unreadable capacity", {{"BAT0", "Battery", {}, {}}}, "battery", std::nullopt},
        {"non-numeric capacity", {{"BAT0", "Battery", {}, "full"}}, "battery", std::nullopt},
        {"not-a-number capacity", {{"BAT0", "Battery", {}, "nan"}}, "battery", std::nullopt},
        {"online must read 1",
         {{"AC", "Mains", "yes", {}}, {"BAT0", "Battery", {}, "40"}},
         "battery",
         40.0},
    };
    for (const auto& c : cases) {
        test::Machine machine;
        // The folder is made even when the row has no supplies, so that row tests an empty listing
        // and not a missing folder.
        fs::create_directories(machine.root() / "sys/class/power_supply");
        for (const auto& s : c.supplies) {
            // Kept relative because machine.file takes paths below the machine's root, while
            // create_directories needs the root put in front.
            const fs::path dir = fs::path("sys/class/power_supply") / s.name;
            fs::create_directories(machine.root() / dir);
            if (s.type)
                machine.file(dir / "type", *s.type);
            if (s.online)
                machine.file(dir / "online", *s.online);
            if (s.capacity)
                machine.file(dir / "capacity", *s.capacity);
        }
        PowerState state = power_state(machine.roots());
        EXPECT_EQ(state.power_source, c.source) << c.rule;
        EXPECT_EQ(state.battery_percent, c.battery) << c.rule;
        // Linux offers no reading for low power mode here, so the member stays empty whatever the
        // supplies say.
        EXPECT_EQ(state.low_power_mode, std::nullopt) << c.rule;
    }
}

// A missing folder is treated like an empty one: no supply is known, so the machine counts as
// externally powered and has no charge.
TEST(PowerTest, UnlistableFolderReadsAsExternal) {
    test::Machine machine;
    LinuxPowerState state = linux_power_state(machine.root() / "sys/class/power_supply");
    EXPECT_EQ(state.power_source, "external");
    EXPECT_EQ(state.battery_percent, std::nullopt);
}

struct ThermalCase {
    std::string rule;
    std::vector<std::string> temps;  // one zone per reading
    std::string state;
};

// The hottest zone decides; readings above 1000 are millidegrees, others degrees, and nothing
// counts below 0.
TEST(ThermalTest, HottestZoneGivesTheState) {
    // The limits are inclusive: 70 is fair, 80 serious, 90 critical. The unit is chosen per
    // reading: 1000 is taken as 1000 degrees and so critical, while 1001 becomes 1.001 degrees and
    // so nominal. 45000 and 91000 become 45 and 91, and the hotter one gives critical. Unreadable
    // zones are passed over, leaving 75 degrees, which is fair.
    const std::vector<ThermalCase> cases = {
        {"45 and 91 degrees", {"45000\n", "91000\n"}, "critical"},
        {"just under 70", {"69999"}, "nominal"},
        {"exactly 70", {"70000"}, "fair"},
        {"already in degrees", {"85"}, "serious"},
        {"exactly 1000 is degrees", {"1000"}, "critical"},
        {"1001 is millidegrees", {"1001"}, "nominal"},
        {"exactly 80", {"80000"}, "serious"},
        {"exactly 90", {"90.0"}, "critical"},
        {"negative readings", {"-20000"}, "nominal"},
        {"unreadable readings ignored", {"hot", "nan", "", "75000"}, "fair"},
        {"no zones", {}, "nominal"},
    };
    for (const auto& c : cases) {
        test::Machine machine;
        // Creates the thermal folder for the row without zones and adds an entry that is not a
        // zone. A listable folder with no readings gives "nominal"; the next test shows that a
        // missing folder gives no state.
        fs::create_directories(machine.root() / "sys/class/thermal/cooling_device0");
        for (std::size_t i = 0; i < c.temps.size(); ++i)
            machine.file(
                fs::path("sys/class/thermal") / ("thermal_zone" + std::to_string(i)) / "temp",
                c.temps[i]);
        EXPECT_EQ(linux_thermal_state(machine.roots()), c.state) << c.rule;
    }
}

TEST(ThermalTest, UnlistableFolderGivesNoState) {
    test::Machine machine;
    EXPECT_EQ(linux_thermal_state(machine.roots()), std::nullopt);
}

struct LoadCase {
    double load;
    std::uint32_t processors;
    double percent;
};

// Load is measured against the usable processors and held within 0 to 100.
TEST(LoadTest, LoadPercentIsClamped) {
    // 2 on 8 processors is 25 percent. 12 on 8 would be 150 and is held to 100; -1 on 4 would be
    // -25 and is held to 0.
    const LoadCase cases[] = {
        {12.0, 8, 100.0}, {2.0, 8, 25.0},  {0.0, 4, 0.0},
        {-1.0, 4, 0.0},   {1.5, 1, 100.0}, {0.5, 1, 50.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(load_percent(c.load, c.processors), c.percent)
            << c.load << " on " << c.processors;
}

// Leading blanks are accepted, but the first word must be a finite number; the reader does not
// move on to a later field when it is not.
TEST(LoadTest, OneMinuteLoadIsTheFirstField) {
    EXPECT_EQ(one_minute_load("0.52 0.58 0.59 1/1225 44321\n"), 0.52);
    EXPECT_EQ(one_minute_load("  3 1 1"), 3.0);
    EXPECT_EQ(one_minute_load(""), std::nullopt);
    EXPECT_EQ(one_minute_load("busy 1 1"), std::nullopt);
    EXPECT_EQ(one_minute_load("nan 1 1"), std::nullopt);
}

// The processor count comes from the machine (here held to one by a CPU quota).
TEST(LoadTest, NormalizedLoadUsesTheUsableProcessors) {
    test::Machine machine;
    // The cgroup path /node leads to the cpu.max file below. A quota of 100000 per period of
    // 100000 is one processor, so a load of 0.25 gives 25 percent whatever the host running the
    // test has.
    machine.file("proc/self/cgroup", "0::/node\n");
    machine.file("sys/fs/cgroup/node/cpu.max", "100000 100000\n");
    EXPECT_EQ(normalized_load_average(0.25, machine.roots()), 25.0);
    // A load that is not a number must give no value; clamping it would report a made-up
    // percentage.
    EXPECT_EQ(normalized_load_average(std::numeric_limits<double>::quiet_NaN(), machine.roots()),
              std::nullopt);
}

// Runs the coroutine and hands back its result. The lambda writes t by reference and t is read as
// soon as run_async returns, so the coroutine must have finished by then.
AgentTelemetry sample(const test::Machine& machine) {
    AgentTelemetry t;
    node::testing::run_async(
        [&]() -> asio::awaitable<void> { t = co_await collect_telemetry(machine.roots()); });
    return t;
}

// sampled_at is UTC RFC 3339 with "+00:00", never "Z".
void expect_rfc3339(const std::string& text) {
    // The fraction is optional but has exactly 3, 6 or 9 digits, so ".120" passes and ".12" fails.
    // Only the shape is checked, not whether the month or hour is in range.
    static const std::regex form(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

// A stand-in nvidia-smi that answers only the telemetry query, with the exact arguments.
std::string nvidia_telemetry(std::string_view lines) {
    // Any other argument list exits with 9, so a changed query shows up as missing accelerator
    // members. The lines land inside a single-quoted printf format, so they must hold no single
    // quote and no stray percent sign.
    return "if [ \"$1\" = --query-gpu=utilization.gpu,memory.used,memory.total ] && "
           "[ \"$2\" = --format=csv,noheader,nounits ] && [ $# = 2 ]; then printf '" +
           std::string(lines) + "'; else exit 9; fi";
}

// A laptop with a GPU, on battery and warm, reports every member but low_power_mode, in the
// record's order.
TEST(TelemetryTest, FullSampleFromEverySource) {
    test::Machine machine;
    // The doubled backslash leaves \n for the shell's printf to turn into a line break. The second
    // GPU's line is there to be ignored.
    machine.tool("nvidia-smi", nvidia_telemetry("37, 1024, 24564\\n3, 10, 20\\n"));
    machine.supply("AC", "Mains");
    machine.file("sys/class/power_supply/AC/online", "0\n");
    machine.supply("BAT0", "Battery");
    machine.file("sys/class/power_supply/BAT0/capacity", "57\n");
    machine.file("sys/class/thermal/thermal_zone0/temp", "72000\n");
    machine.file("proc/loadavg", "0.75 0.50 0.25 2/300 4000\n");
    machine.file("proc/meminfo", "MemTotal: 2048 kB\nMemAvailable:    1024 kB\n");
    machine.file("proc/self/cgroup", "0::/node\n");
    machine.file("sys/fs/cgroup/node/cpu.max", "100000 100000\n");

    AgentTelemetry t = sample(machine);
    expect_rfc3339(t.sampled_at);
    // The time is the one member that changes from run to run, so it is fixed once its form has
    // been checked.
    t.sampled_at = "T";
    // Comparing text also checks member order and that low_power_mode is left out, not written as
    // null. The load 0.75 on one processor gives 75.0, 1024 kB gives 1048576 bytes, and 72000
    // millidegrees gives "fair".
    EXPECT_EQ(
        json::to_text(t),
        R"({"sampled_at":"T","cpu_load_percent":75.0,"memory_available_bytes":1048576,)"
        R"("accelerator_utilization_percent":37.0,"accelerator_memory_used_bytes":1073741824,)"
        R"("accelerator_memory_total_bytes":25757220864,"power_source":"battery",)"
        R"("battery_percent":57.0,"thermal_state":"fair"})");
}

// A machine where nothing can be read still pings: the time and the power source, which Linux
// always reports.
TEST(TelemetryTest, BareMachineReportsTimeAndPowerSource) {
    test::Machine machine;
    AgentTelemetry t = sample(machine);
    expect_rfc3339(t.sampled_at);
    t.sampled_at = "T";
    EXPECT_EQ(json::to_text(t), R"({"sampled_at":"T","power_source":"external"})");
}

// The members text is spliced into the expected JSON as it stands, so it is either empty or ends
// with a comma.
struct GpuSampleCase {
    std::string rule;
    std::string body;
    std::string members;  // the accelerator part of the written sample
};

// A failing or silent nvidia-smi leaves the three accelerator members out; a placeholder leaves
// out only its own member.
TEST(TelemetryTest, AcceleratorMembersFollowNvidiaSmi) {
    // Two of the failing rows print a well-formed line before they fail. Their output must still
    // be dropped, so the exit status decides before the text does.
    const std::vector<GpuSampleCase> cases = {
        {"placeholder utilisation", nvidia_telemetry("[N/A], 512, 1024"),
         R"("accelerator_memory_used_bytes":536870912,"accelerator_memory_total_bytes":1073741824,)"},
        {"fails", "printf '5, 1, 1'; exit 1", ""},
        {"prints nothing", "exit 0", ""},
        {"killed by a signal", "printf '5, 1, 1'; kill -9 $$", ""},
    };
    for (const auto& c : cases) {
        test::Machine machine;
        machine.tool("nvidia-smi", c.body);
        AgentTelemetry t = sample(machine);
        t.sampled_at = "T";
        EXPECT_EQ(json::to_text(t),
                  R"({"sampled_at":"T",)" + c.members + R"("power_source":"external"})")
            << c.rule;
    }
}

}  // namespace
}  // namespace node::hardware
