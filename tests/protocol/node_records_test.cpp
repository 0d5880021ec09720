#include "protocol/node_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::protocol {
namespace {

template <typename T>
std::string text(const T& record) {
    return json::to_text(record);
}

// Capabilities without plug-ins, graph worker or live transcription carry exactly the five fixed
// members; an empty model list is still written, an empty plug-in list is not.
TEST(NodeRecords, CapabilitiesLeaveOutWhatIsMissing) {
    AgentCapabilities c;
    c.max_resolution = 2048;
    c.img2img = true;
    EXPECT_EQ(text(c), R"({"models":[],"max_resolution":2048,"controlnet":false,"lora":false,)"
                       R"("img2img":true})");
}

// Present plug-ins, graph worker and live transcription follow the fixed members in table order.
TEST(NodeRecords, CapabilitiesWithEverything) {
    AgentCapabilities c;
    c.models = {"flux-dev"};
    c.max_resolution = 2048;
    c.img2img = true;
    c.plugins = {PluginCapability{"quor-pdf", std::nullopt, std::nullopt, std::nullopt, {}, {}}};
    GraphWorkerCapabilities g;
    g.schema_version = 1;
    g.worker_version = "0.9";
    c.graph_worker = g;
    c.asr_streaming = AsrStreamingCapabilities{{1}, {"pcm_s16le"}, 2};
    EXPECT_EQ(
        text(c),
        R"({"models":["flux-dev"],"max_resolution":2048,"controlnet":false,"lora":false,)"
        R"("img2img":true,)"
        R"("plugins":[{"name":"quor-pdf","commands":[],"capabilities":[]}],)"
        R"("graph_worker":{"schema_version":1,"worker_version":"0.9","contract_versions":[],)"
        R"("platform":"","architecture":"",)"
        R"("accelerator_backend":"","memory_bytes":0,"system_memory_bytes":0,)"
        R"("logical_cpu_cores":0,"network_access":false,)"
        R"("node_kinds":[],"installed_model_ids":[],"providers":[]},)"
        R"("asr_streaming":{"protocols":[1],"input_formats":["pcm_s16le"],"max_sessions":2}})");
}

// A plug-in's optional texts sit between its name and its two always-written lists.
TEST(NodeRecords, PluginCapabilityOrder) {
    PluginCapability p{"quor-pdf",          "1.2.0", "/opt/quor-pdf", "PDF tools",
                       {"render", "merge"}, {"pdf"}};
    EXPECT_EQ(text(p), R"({"name":"quor-pdf","version":"1.2.0","executable":"/opt/quor-pdf",)"
                       R"("description":"PDF tools",)"
                       R"("commands":["render","merge"],"capabilities":["pdf"]})");
}

// The machine's description leaves out whatever the probe could not read, but always lists the
// accelerators; an accelerator's present index 0 is written.
TEST(NodeRecords, SystemInfo) {
    AgentSystemInfo bare{"linux", "aarch64"};
    EXPECT_EQ(text(bare), R"({"platform":"linux","architecture":"aarch64","accelerators":[]})");

    AgentSystemInfo full{"linux",
                         "aarch64",
                         "Debian 12",
                         "studio",
                         "Cortex-A78",
                         8,
                         17179869184,
                         {AgentAcceleratorInfo{"cuda", "Orin", 8589934592, 0},
                          AgentAcceleratorInfo{"vulkan", "Mali", std::nullopt, std::nullopt}}};
    EXPECT_EQ(text(full),
              R"({"platform":"linux","architecture":"aarch64","os_version":"Debian 12",)"
              R"("hostname":"studio",)"
              R"("cpu_model":"Cortex-A78","logical_cores":8,"memory_total_bytes":17179869184,)"
              R"("accelerators":[)"
              R"({"backend":"cuda","name":"Orin","memory_total_bytes":8589934592,"index":0},)"
              R"({"backend":"vulkan","name":"Mali"}]})");
}

// The engine's state is written with its words; a machine without the engine has no version.
TEST(NodeRecords, RuntimeInfo) {
    AgentRuntimeInfo missing{std::nullopt,
                             {},
                             ModelInventoryStatus::unavailable,
                             RuntimeDiagnostic::quor_vane_not_found};
    EXPECT_EQ(text(missing), R"({"installed_models":[],"inventory_status":"unavailable",)"
                             R"("diagnostic":"quor_vane_not_found"})");
    EXPECT_EQ(text(AgentRuntimeInfo{}), R"({"installed_models":[]})");
    AgentRuntimeInfo reported{"1.4.0", {"a", "b"}, ModelInventoryStatus::reported, std::nullopt};
    EXPECT_EQ(text(reported), R"({"quor_vane_version":"1.4.0","installed_models":["a","b"],)"
                              R"("inventory_status":"reported"})");
}

// Every status and diagnostic has its own word, in declaration order.
TEST(NodeRecords, InventoryWords) {
    const std::pair<ModelInventoryStatus, const char*> statuses[] = {
        {ModelInventoryStatus::reported, "reported"},
        {ModelInventoryStatus::empty, "empty"},
        {ModelInventoryStatus::unavailable, "unavailable"},
        {ModelInventoryStatus::failed, "failed"},
    };
    for (auto [s, word] : statuses)
        EXPECT_EQ(json::to_text(s), std::string("\"") + word + "\"");
    const std::pair<RuntimeDiagnostic, const char*> diagnostics[] = {
        {RuntimeDiagnostic::quor_vane_not_found, "quor_vane_not_found"},
        {RuntimeDiagnostic::version_command_unavailable, "version_command_unavailable"},
        {RuntimeDiagnostic::version_command_failed, "version_command_failed"},
        {RuntimeDiagnostic::version_output_empty, "version_output_empty"},
        {RuntimeDiagnostic::inventory_commands_failed, "inventory_commands_failed"},
    };
    for (auto [d, word] : diagnostics)
        EXPECT_EQ(json::to_text(d), std::string("\"") + word + "\"");
}

// Capacity and availability: the fixed members always, the current job only when there is one.
TEST(NodeRecords, CapacityAndAvailability) {
    EXPECT_EQ(text(AgentCapacity{1, true}), R"({"max_concurrent_jobs":1,"lease_protocol":true})");
    EXPECT_EQ(text(AgentAvailability{"online", std::nullopt, "node"}), R"({"status":"online",)"
                                                                       R"("source":"node"})");
    EXPECT_EQ(text(AgentAvailability{"busy", "local:vistrel:vistrel-cycle-3", "vistrel"}),
              R"({"status":"busy","current_job_id":"local:vistrel:vistrel-cycle-3",)"
              R"("source":"vistrel"})");
}

// Telemetry in which every probe failed is only its time; present false and whole floats are
// written (false, 12.0), members in table order.
TEST(NodeRecords, Telemetry) {
    EXPECT_EQ(text(AgentTelemetry{"2026-01-02T03:04:05Z"}), R"({"sampled_at":"2026-01-02T03:04:05Z)"
                                                            R"("})");
    AgentTelemetry t{
        "2026-01-02T03:04:05.123Z", 12.0, 1024, 55.5, 0, 8192, "battery", 80.0, false, "nominal"};
    EXPECT_EQ(text(t),
              R"({"sampled_at":"2026-01-02T03:04:05.123Z","cpu_load_percent":12.0,)"
              R"("memory_available_bytes":1024,)"
              R"("accelerator_utilization_percent":55.5,"accelerator_memory_used_bytes":0,)"
              R"("accelerator_memory_total_bytes":8192,)"
              R"("power_source":"battery","battery_percent":80.0,"low_power_mode":false,)"
              R"("thermal_state":"nominal"})");
}

}  // namespace
}  // namespace node::protocol
