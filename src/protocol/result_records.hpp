#pragma once
// The outcomes of work that go back to the relay: the uploaded outputs of a tool run
// (`ToolArtifact`), the artifacts and counters of a graph run (`GraphRunArtifact`,
// `GraphExecutionMetrics`) and the outcome for each model of a model plan (`ModelPlanApplyResult`).
// The runners fill them; the node only writes them, inside "tool_result", "graph_result" and
// "model_plan_result".

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_value.hpp"
#include "core/record.hpp"

namespace node::protocol {

namespace json = ::node::core::json;

struct ToolArtifact {
    std::string name;
    std::string kind;
    std::optional<std::string> label;
    std::string content_type;
    std::optional<std::string> url;
    std::optional<std::uint64_t> bytes;
    std::optional<std::string> sha256;  // 64 lowercase hexadecimal characters
    std::optional<json::Value> metadata;
};
NODE_JSON_RECORD(ToolArtifact, "struct ToolArtifact", required("name", &ToolArtifact::name),
                 required("kind", &ToolArtifact::kind), optional("label", &ToolArtifact::label),
                 required("content_type", &ToolArtifact::content_type),
                 optional("url", &ToolArtifact::url), optional("bytes", &ToolArtifact::bytes),
                 optional("sha256", &ToolArtifact::sha256),
                 optional("metadata", &ToolArtifact::metadata));

struct GraphRunArtifact {
    std::string name;
    std::string kind;
    std::string path;  // relative to the run's output folder
    std::string content_type;
    std::uint64_t size_bytes = 0;
    std::string sha256;
};
NODE_JSON_RECORD(GraphRunArtifact, "struct GraphRunArtifact",
                 required("name", &GraphRunArtifact::name),
                 required("kind", &GraphRunArtifact::kind),
                 required("path", &GraphRunArtifact::path),
                 required("content_type", &GraphRunArtifact::content_type),
                 required("size_bytes", &GraphRunArtifact::size_bytes),
                 required("sha256", &GraphRunArtifact::sha256));

// Every counter is always written, zero included, so the relay can sum runs without guessing.
struct GraphExecutionMetrics {
    std::uint64_t bundle_bytes_downloaded = 0;
    std::uint64_t download_ms = 0;
    std::uint64_t execution_ms = 0;
    std::uint64_t upload_ms = 0;
    std::uint64_t total_ms = 0;
    std::uint64_t artifact_bytes_uploaded = 0;
    std::uint64_t artifact_parts_uploaded = 0;
    std::uint64_t artifact_bytes_reused = 0;
    std::uint64_t artifact_parts_reused = 0;
};
NODE_JSON_RECORD(
    GraphExecutionMetrics, "struct GraphExecutionMetrics",
    required("bundle_bytes_downloaded", &GraphExecutionMetrics::bundle_bytes_downloaded),
    required("download_ms", &GraphExecutionMetrics::download_ms),
    required("execution_ms", &GraphExecutionMetrics::execution_ms),
    required("upload_ms", &GraphExecutionMetrics::upload_ms),
    required("total_ms", &GraphExecutionMetrics::total_ms),
    required("artifact_bytes_uploaded", &GraphExecutionMetrics::artifact_bytes_uploaded),
    required("artifact_parts_uploaded", &GraphExecutionMetrics::artifact_parts_uploaded),
    required("artifact_bytes_reused", &GraphExecutionMetrics::artifact_bytes_reused),
    required("artifact_parts_reused", &GraphExecutionMetrics::artifact_parts_reused));

// `state` is one of "installed", "already_installed", "failed", "cancelled"; the last two carry
// an `error`.
struct ModelPlanApplyResult {
    std::string model_id;
    std::string state;
    std::optional<std::string> error;
};
NODE_JSON_RECORD(ModelPlanApplyResult, "struct ModelPlanApplyResult",
                 required("model_id", &ModelPlanApplyResult::model_id),
                 required("state", &ModelPlanApplyResult::state),
                 optional("error", &ModelPlanApplyResult::error));

}  // namespace node::protocol
