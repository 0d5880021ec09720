#pragma once
// What the engine's graph worker says about itself when probed ("graph worker probe --json"): its
// versions, the machine it sees, the node kinds and models it can run, its providers and, once the
// probe has completed it, the catalog and the digests the local asset cache holds.
//
// The same record is read from the worker's standard output and written to the relay inside the
// node's capabilities. Reading is lenient about what an older worker may not print (counters 0,
// `network_access` false, lists empty, optional members absent); writing leaves out what carries
// nothing (the two name lists when empty, the optional members when absent).
//
//     auto caps = read_graph_worker_capabilities(probe_stdout);  // Result<GraphWorkerCapabilities>
//     if (!caps) return std::nullopt;                            // no graph worker is advertised

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"

namespace node::protocol {

namespace json = ::node::core::json;

struct GraphProviderCapability {
    std::string id;
    std::string version;
    std::string catalog_sha256;
    std::vector<std::string> node_kinds;
};
NODE_JSON_RECORD(GraphProviderCapability, "struct GraphProviderCapability",
                 required("id", &GraphProviderCapability::id),
                 required("version", &GraphProviderCapability::version),
                 required("catalog_sha256", &GraphProviderCapability::catalog_sha256),
                 required("node_kinds", &GraphProviderCapability::node_kinds));

struct GraphWorkerCapabilities {
    std::uint32_t schema_version = 0;
    std::string worker_version;
    std::vector<std::string> contract_versions;
    std::string platform;
    std::string architecture;
    std::string accelerator_backend;
    std::uint64_t memory_bytes = 0;
    std::uint64_t system_memory_bytes = 0;
    std::uint32_t logical_cpu_cores = 0;
    std::optional<std::int64_t> available_disk_bytes;
    bool network_access = false;
    std::vector<std::string> node_kinds;
    std::vector<std::string> installed_model_ids;
    std::vector<std::string> available_secret_names;
    std::vector<std::string> cached_asset_digests;
    std::vector<GraphProviderCapability> providers;
    std::optional<json::Value> catalog;
};
NODE_JSON_RECORD(GraphWorkerCapabilities, "struct GraphWorkerCapabilities",
                 required("schema_version", &GraphWorkerCapabilities::schema_version),
                 required("worker_version", &GraphWorkerCapabilities::worker_version),
                 required("contract_versions", &GraphWorkerCapabilities::contract_versions),
                 required("platform", &GraphWorkerCapabilities::platform),
                 required("architecture", &GraphWorkerCapabilities::architecture),
                 required("accelerator_backend", &GraphWorkerCapabilities::accelerator_backend),
                 required("memory_bytes", &GraphWorkerCapabilities::memory_bytes),
                 with_default("system_memory_bytes", &GraphWorkerCapabilities::system_memory_bytes),
                 with_default("logical_cpu_cores", &GraphWorkerCapabilities::logical_cpu_cores),
                 optional("available_disk_bytes", &GraphWorkerCapabilities::available_disk_bytes),
                 with_default("network_access", &GraphWorkerCapabilities::network_access),
                 required("node_kinds", &GraphWorkerCapabilities::node_kinds),
                 required("installed_model_ids", &GraphWorkerCapabilities::installed_model_ids),
                 with_default("available_secret_names",
                              &GraphWorkerCapabilities::available_secret_names)
                     .omit_empty(),
                 with_default("cached_asset_digests",
                              &GraphWorkerCapabilities::cached_asset_digests)
                     .omit_empty(),
                 with_default("providers", &GraphWorkerCapabilities::providers),
                 optional("catalog", &GraphWorkerCapabilities::catalog));

// The probe's whole standard output as one document (object or array form); only whitespace may
// follow it. Failures carry the reader's message with its line and column.
core::Result<GraphWorkerCapabilities> read_graph_worker_capabilities(std::string_view output);

}  // namespace node::protocol
