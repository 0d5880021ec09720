#pragma once
// How the node describes itself to the relay: what it can run (`AgentCapabilities`), the machine
// (`AgentSystemInfo`), the state of the local engine (`AgentRuntimeInfo`), how much work it takes
// (`AgentCapacity`), whether it is free now (`AgentAvailability`) and its live load
// (`AgentTelemetry`). They travel inside "auth", "inventory_update" and "ping"; the node only
// writes them. Absent optional members are left out, never written as null; a present false or 0
// is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "protocol/graph_worker_records.hpp"

namespace node::protocol {

namespace json = ::node::core::json;

// One tool plug-in, from its manifest.
struct PluginCapability {
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> executable;
    std::optional<std::string> description;
    // Both lists are required in the table, so an empty one goes out as [] and its key stays.
    std::vector<std::string> commands;
    std::vector<std::string> capabilities;
};
// A plug-in that has only a name "x" is written as {"name":"x","commands":[],"capabilities":[]}:
// the three optional strings vanish, the two lists do not.
NODE_JSON_RECORD(PluginCapability, "struct PluginCapability",
                 required("name", &PluginCapability::name),
                 optional("version", &PluginCapability::version),
                 optional("executable", &PluginCapability::executable),
                 optional("description", &PluginCapability::description),
                 required("commands", &PluginCapability::commands),
                 required("capabilities", &PluginCapability::capabilities));

// Live transcription support; present only when the engine offers it.
struct AsrStreamingCapabilities {
    std::vector<std::uint32_t> protocols;
    std::vector<std::string> input_formats;
    // Written even when 0. Lack of streaming support is told by leaving
    // AgentCapabilities::asr_streaming unset, not by a zero here.
    std::uint32_t max_sessions = 0;
};
NODE_JSON_RECORD(AsrStreamingCapabilities, "struct AsrStreamingCapabilities",
                 required("protocols", &AsrStreamingCapabilities::protocols),
                 required("input_formats", &AsrStreamingCapabilities::input_formats),
                 required("max_sessions", &AsrStreamingCapabilities::max_sessions));

// Default-constructed, this gives
// {"models":[],"max_resolution":0,"controlnet":false,"lora":false,"img2img":false}. The last three
// members disappear when they hold nothing, the others stay.
struct AgentCapabilities {
    std::vector<std::string> models;
    std::uint32_t max_resolution = 0;
    bool controlnet = false;
    bool lora = false;
    bool img2img = false;
    // A plain vector, not an optional: being empty is what drops the key.
    std::vector<PluginCapability> plugins;
    // Must be left unset when there is no graph worker to advertise. A set but default-constructed
    // value would still be written, with its zeros and empty strings.
    std::optional<GraphWorkerCapabilities> graph_worker;
    std::optional<AsrStreamingCapabilities> asr_streaming;
};
// On writing, omit_empty() is what leaves "plugins" out; with_default alone would still send
// "plugins":[]. Keep both if the line is edited.
NODE_JSON_RECORD(AgentCapabilities, "struct AgentCapabilities",
                 required("models", &AgentCapabilities::models),
                 required("max_resolution", &AgentCapabilities::max_resolution),
                 required("controlnet", &AgentCapabilities::controlnet),
                 required("lora", &AgentCapabilities::lora),
                 required("img2img", &AgentCapabilities::img2img),
                 with_default("plugins", &AgentCapabilities::plugins).omit_empty(),
                 optional("graph_worker", &AgentCapabilities::graph_worker),
                 optional("asr_streaming", &AgentCapabilities::asr_streaming));

struct AgentAcceleratorInfo {
    std::string backend;
    std::string name;
    std::optional<std::uint64_t> memory_total_bytes;
    // Optional because 0 is a usable index: a set 0 goes out as "index":0, an unset one sends no
    // key.
    std::optional<std::uint32_t> index;
};
NODE_JSON_RECORD(AgentAcceleratorInfo, "struct AgentAcceleratorInfo",
                 required("backend", &AgentAcceleratorInfo::backend),
                 required("name", &AgentAcceleratorInfo::name),
                 optional("memory_total_bytes", &AgentAcceleratorInfo::memory_total_bytes),
                 optional("index", &AgentAcceleratorInfo::index));

// Probes that cannot read a value leave it absent; the member is then not written.
struct AgentSystemInfo {
    // This and the architecture have no absent state: left unfilled, they are sent as "".
    std::string platform;
    std::string architecture;
    std::optional<std::string> os_version;
    std::optional<std::string> hostname;
    std::optional<std::string> cpu_model;
    std::optional<std::uint32_t> logical_cores;
    std::optional<std::uint64_t> memory_total_bytes;
    // Sent as [] when no accelerator is listed, so the key is there on every machine.
    std::vector<AgentAcceleratorInfo> accelerators;
};
NODE_JSON_RECORD(AgentSystemInfo, "struct AgentSystemInfo",
                 required("platform", &AgentSystemInfo::platform),
                 required("architecture", &AgentSystemInfo::architecture),
                 optional("os_version", &AgentSystemInfo::os_version),
                 optional("hostname", &AgentSystemInfo::hostname),
                 optional("cpu_model", &AgentSystemInfo::cpu_model),
                 optional("logical_cores", &AgentSystemInfo::logical_cores),
                 optional("memory_total_bytes", &AgentSystemInfo::memory_total_bytes),
                 required("accelerators", &AgentSystemInfo::accelerators));

// How the engine's model inventory came out.
enum class ModelInventoryStatus { reported, empty, unavailable, failed };
// Words pair with enumerators by position, as no enumerator is named here: failed, the fourth,
// becomes "failed". Reordering one list without the other would send the wrong word.
NODE_JSON_WORDS(ModelInventoryStatus, "reported", "empty", "unavailable", "failed");

// Why the engine's inventory is missing or incomplete.
enum class RuntimeDiagnostic {
    quor_vane_not_found,
    version_command_unavailable,
    version_command_failed,
    version_output_empty,
    inventory_commands_failed,
};
// The same pairing by position holds: version_output_empty is fourth in the enum and takes the
// fourth word. A new enumerator needs its word at the same place.
NODE_JSON_WORDS(RuntimeDiagnostic, "quor_vane_not_found", "version_command_unavailable",
                "version_command_failed", "version_output_empty", "inventory_commands_failed");

// The model list is written even when nothing could be read, so an empty list alone does not say
// why. The status tells the cases apart, as in
// {"installed_models":[],"inventory_status":"failed","diagnostic":"inventory_commands_failed"}.
struct AgentRuntimeInfo {
    std::optional<std::string> quor_vane_version;
    std::vector<std::string> installed_models;
    // Unset differs from unavailable: unset sends no key, unavailable sends the word.
    std::optional<ModelInventoryStatus> inventory_status;
    std::optional<RuntimeDiagnostic> diagnostic;
};
NODE_JSON_RECORD(AgentRuntimeInfo, "struct AgentRuntimeInfo",
                 optional("quor_vane_version", &AgentRuntimeInfo::quor_vane_version),
                 required("installed_models", &AgentRuntimeInfo::installed_models),
                 optional("inventory_status", &AgentRuntimeInfo::inventory_status),
                 optional("diagnostic", &AgentRuntimeInfo::diagnostic));

// Both members are always written, so a record left at its defaults announces 0 concurrent jobs
// and no lease protocol.
struct AgentCapacity {
    std::uint32_t max_concurrent_jobs = 0;
    bool lease_protocol = false;
};
NODE_JSON_RECORD(AgentCapacity, "struct AgentCapacity",
                 required("max_concurrent_jobs", &AgentCapacity::max_concurrent_jobs),
                 required("lease_protocol", &AgentCapacity::lease_protocol));

// The work gate's state: the same three members make up the message "availability_update".
struct AgentAvailability {
    // Free text, unlike the enums above: no word table limits it, so a misspelt status would go
    // out as it is.
    std::string status;
    // Reset it when no job is held; a set but empty string would be written as "" instead of being
    // left out.
    std::optional<std::string> current_job_id;
    std::string source;
};
NODE_JSON_RECORD(AgentAvailability, "struct AgentAvailability",
                 required("status", &AgentAvailability::status),
                 optional("current_job_id", &AgentAvailability::current_job_id),
                 required("source", &AgentAvailability::source));

// One heartbeat's sample; every probe that failed leaves its member absent.
struct AgentTelemetry {
    // The one member that is not optional: a sample whose probes all failed still goes out, with
    // "sampled_at" alone.
    std::string sampled_at;  // RFC 3339
    std::optional<double> cpu_load_percent;
    std::optional<std::uint64_t> memory_available_bytes;
    std::optional<double> accelerator_utilization_percent;
    // Used and total are separate optionals, so either may be sent without the other.
    std::optional<std::uint64_t> accelerator_memory_used_bytes;
    std::optional<std::uint64_t> accelerator_memory_total_bytes;
    std::optional<std::string> power_source;
    std::optional<double> battery_percent;
    // Three states: unset means not known and sends no key, while a known false is sent as false.
    std::optional<bool> low_power_mode;
    std::optional<std::string> thermal_state;
};
NODE_JSON_RECORD(
    AgentTelemetry, "struct AgentTelemetry", required("sampled_at", &AgentTelemetry::sampled_at),
    optional("cpu_load_percent", &AgentTelemetry::cpu_load_percent),
    optional("memory_available_bytes", &AgentTelemetry::memory_available_bytes),
    optional("accelerator_utilization_percent", &AgentTelemetry::accelerator_utilization_percent),
    optional("accelerator_memory_used_bytes", &AgentTelemetry::accelerator_memory_used_bytes),
    optional("accelerator_memory_total_bytes", &AgentTelemetry::accelerator_memory_total_bytes),
    optional("power_source", &AgentTelemetry::power_source),
    optional("battery_percent", &AgentTelemetry::battery_percent),
    optional("low_power_mode", &AgentTelemetry::low_power_mode),
    optional("thermal_state", &AgentTelemetry::thermal_state));

}  // namespace node::protocol
