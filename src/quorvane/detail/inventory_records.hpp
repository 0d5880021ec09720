#pragma once
// What the engine tells about itself and what the node makes of it.
//
// `QuorVaneStatus` is the object that "status --json" prints (camelCase keys, members in any
// order, unknown ones ignored). A text that does not read as one counts as no status at all.
// `InstalledModel` is also the row type of the "model list" text, where bullet rows carry no
// category.
//
// `RuntimeInventory` is one engine inventory for the relay; `ModelDiscovery` is the console's
// model scan reply, written with the keys "installedModels" then "capabilityModels".

#include "core/record.hpp"
#include "protocol/node_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace node::quorvane {

struct InstalledModel {
    std::string id;
    std::optional<std::string> category;

    friend bool operator==(const InstalledModel&, const InstalledModel&) = default;
};
// The status is the engine's own document, not a relay record: only the object form counts.
inline const auto& node_json_record(std::type_identity<InstalledModel>) {
    using namespace ::node::core::json::fields;
    static const auto table = core::json::record<InstalledModel>(
                                  "struct InstalledModel", required("id", &InstalledModel::id),
                                  optional("category", &InstalledModel::category))
                                  .without_array_form();
    return table;
}

struct QuorVaneStatusCapabilities {
    std::vector<std::string> asrStreamingInputFormats;
    std::vector<std::uint32_t> asrStreamingProtocols;
};
inline const auto& node_json_record(std::type_identity<QuorVaneStatusCapabilities>) {
    using namespace ::node::core::json::fields;
    static const auto table =
        core::json::record<QuorVaneStatusCapabilities>(
            "struct QuorVaneStatusCapabilities",
            with_default("asrStreamingInputFormats",
                         &QuorVaneStatusCapabilities::asrStreamingInputFormats),
            with_default("asrStreamingProtocols",
                         &QuorVaneStatusCapabilities::asrStreamingProtocols))
            .without_array_form();
    return table;
}

struct QuorVaneStatus {
    std::vector<InstalledModel> installedModels;
    std::optional<QuorVaneStatusCapabilities> capabilities;
};
inline const auto& node_json_record(std::type_identity<QuorVaneStatus>) {
    using namespace ::node::core::json::fields;
    static const auto table =
        core::json::record<QuorVaneStatus>(
            "struct QuorVaneStatus", required("installedModels", &QuorVaneStatus::installedModels),
            optional("capabilities", &QuorVaneStatus::capabilities))
            .without_array_form();
    return table;
}

struct RuntimeInventory {
    std::vector<std::string> installed_models;  // unique, in the engine's order
    std::optional<std::string> version;         // trimmed "--version" output
    protocol::ModelInventoryStatus inventory_status = protocol::ModelInventoryStatus::unavailable;
    std::optional<protocol::RuntimeDiagnostic> diagnostic;

    friend bool operator==(const RuntimeInventory&, const RuntimeInventory&) = default;
};

// The relay's form of an inventory: the same four values, one to one.
inline protocol::AgentRuntimeInfo agent_runtime_info(const RuntimeInventory& inventory) {
    return {inventory.version, inventory.installed_models, inventory.inventory_status,
            inventory.diagnostic};
}

struct ModelDiscovery {
    std::vector<std::string> installedModels;
    std::vector<std::string> capabilityModels;

    friend bool operator==(const ModelDiscovery&, const ModelDiscovery&) = default;
};
NODE_JSON_RECORD(ModelDiscovery, "struct ModelDiscovery",
                 required("installedModels", &ModelDiscovery::installedModels),
                 required("capabilityModels", &ModelDiscovery::capabilityModels));

}  // namespace node::quorvane
