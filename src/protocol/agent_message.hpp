#pragma once
// What the node says to the relay: one JSON object per WebSocket text frame, its kind in "type".
// `AgentMessage` holds one of 21 variants. Rendering writes "type" first, then the kind's members
// in the order of its field table, leaving absent optional members out (never null) and writing
// every list that is not optional, as [] when empty. The text is compact and ends without a line
// break; it goes straight into one growable buffer, with no document built on the way.
//
//     std::string frame = render(to_relay::Ping{now_ms, telemetry});
//     // {"type":"ping","timestamp_ms":1700000000000,"telemetry":{"sampled_at":"..."}}
//     render_to(buffer, to_relay::AsrStreamEvent{session_id, event});   // appends to `buffer`
//
// The variant types live in namespace `to_relay` because several share their names with records
// they carry or with core types (to_relay::Result is a job's outcome, not core::Result). Each has
// its kind word as `type_word` and a field table beside it.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_value.hpp"
#include "core/record.hpp"
#include "protocol/engine_records.hpp"
#include "protocol/node_records.hpp"
#include "protocol/result_records.hpp"

namespace node::protocol {

namespace json = ::node::core::json;

namespace to_relay {

// The hello, first on every connection.
struct Auth {
    static constexpr std::string_view type_word = "auth";
    std::string device_id;
    std::string device_name;
    std::string version;
    AgentCapabilities capabilities;
    AgentSystemInfo system;
    AgentRuntimeInfo runtime;
    AgentCapacity capacity;
    std::optional<AgentAvailability> availability;
};
NODE_JSON_RECORD(Auth, "struct variant AgentMessage::Auth", required("device_id", &Auth::device_id),
                 required("device_name", &Auth::device_name), required("version", &Auth::version),
                 required("capabilities", &Auth::capabilities), required("system", &Auth::system),
                 required("runtime", &Auth::runtime), required("capacity", &Auth::capacity),
                 optional("availability", &Auth::availability));

// The answer to the relay's "inventory_request".
struct InventoryUpdate {
    static constexpr std::string_view type_word = "inventory_update";
    AgentCapabilities capabilities;
    AgentSystemInfo system;
    AgentRuntimeInfo runtime;
    AgentCapacity capacity;
};
NODE_JSON_RECORD(InventoryUpdate, "struct variant AgentMessage::InventoryUpdate",
                 required("capabilities", &InventoryUpdate::capabilities),
                 required("system", &InventoryUpdate::system),
                 required("runtime", &InventoryUpdate::runtime),
                 required("capacity", &InventoryUpdate::capacity));

struct AvailabilityUpdate {
    static constexpr std::string_view type_word = "availability_update";
    std::string status;
    std::optional<std::string> current_job_id;
    std::string source;
};
NODE_JSON_RECORD(AvailabilityUpdate, "struct variant AgentMessage::AvailabilityUpdate",
                 required("status", &AvailabilityUpdate::status),
                 optional("current_job_id", &AvailabilityUpdate::current_job_id),
                 required("source", &AvailabilityUpdate::source));

struct Progress {
    static constexpr std::string_view type_word = "progress";
    std::string job_id;
    std::optional<std::string> lease_id;
    std::uint32_t step = 0;
    std::uint32_t total_steps = 0;
    std::optional<std::string> preview_base64;
};
NODE_JSON_RECORD(Progress, "struct variant AgentMessage::Progress",
                 required("job_id", &Progress::job_id), optional("lease_id", &Progress::lease_id),
                 required("step", &Progress::step), required("total_steps", &Progress::total_steps),
                 optional("preview_base64", &Progress::preview_base64));

// A generation job's outcome; an inline image or medium travels as Base64 in `image_data` or
// `media_data`.
struct Result {
    static constexpr std::string_view type_word = "result";
    std::string job_id;
    std::optional<std::string> lease_id;
    std::optional<std::string> owner_user_id;
    bool success = false;
    std::optional<std::string> image_url;
    std::optional<std::string> image_data;
    std::optional<std::string> media_url;
    std::optional<std::string> media_data;
    std::optional<std::string> content_type;
    std::optional<std::string> output_kind;
    std::optional<std::int64_t> seed;
    std::optional<std::uint64_t> generation_time_ms;
    std::optional<std::string> error;
};
NODE_JSON_RECORD(
    Result, "struct variant AgentMessage::Result", required("job_id", &Result::job_id),
    optional("lease_id", &Result::lease_id), optional("owner_user_id", &Result::owner_user_id),
    required("success", &Result::success), optional("image_url", &Result::image_url),
    optional("image_data", &Result::image_data), optional("media_url", &Result::media_url),
    optional("media_data", &Result::media_data), optional("content_type", &Result::content_type),
    optional("output_kind", &Result::output_kind), optional("seed", &Result::seed),
    optional("generation_time_ms", &Result::generation_time_ms), optional("error", &Result::error));

struct ToolProgress {
    static constexpr std::string_view type_word = "tool_progress";
    std::string tool_id;
    std::uint32_t step = 0;
    std::uint32_t total_steps = 0;
    std::optional<std::string> message;
};
NODE_JSON_RECORD(ToolProgress, "struct variant AgentMessage::ToolProgress",
                 required("tool_id", &ToolProgress::tool_id), required("step", &ToolProgress::step),
                 required("total_steps", &ToolProgress::total_steps),
                 optional("message", &ToolProgress::message));

// A present `run_manifest` or `summary` holding JSON null is written as null; only an absent one
// is left out.
struct ToolResult {
    static constexpr std::string_view type_word = "tool_result";
    std::string tool_id;
    std::optional<std::string> owner_user_id;
    std::vector<ToolArtifact> artifacts;
    std::optional<json::Value> run_manifest;
    std::optional<json::Value> summary;
};
NODE_JSON_RECORD(ToolResult, "struct variant AgentMessage::ToolResult",
                 required("tool_id", &ToolResult::tool_id),
                 optional("owner_user_id", &ToolResult::owner_user_id),
                 required("artifacts", &ToolResult::artifacts),
                 optional("run_manifest", &ToolResult::run_manifest),
                 optional("summary", &ToolResult::summary));

struct ToolError {
    static constexpr std::string_view type_word = "tool_error";
    std::string tool_id;
    std::optional<std::string> owner_user_id;
    std::string error;
};
NODE_JSON_RECORD(ToolError, "struct variant AgentMessage::ToolError",
                 required("tool_id", &ToolError::tool_id),
                 optional("owner_user_id", &ToolError::owner_user_id),
                 required("error", &ToolError::error));

// One event of the graph worker, passed on as it was read (objects in key order).
struct GraphEvent {
    static constexpr std::string_view type_word = "graph_event";
    std::string job_id;
    std::optional<std::string> owner_user_id;
    json::Value event;
};
NODE_JSON_RECORD(GraphEvent, "struct variant AgentMessage::GraphEvent",
                 required("job_id", &GraphEvent::job_id),
                 optional("owner_user_id", &GraphEvent::owner_user_id),
                 required("event", &GraphEvent::event));

struct GraphResult {
    static constexpr std::string_view type_word = "graph_result";
    std::string job_id;
    std::optional<std::string> owner_user_id;
    json::Value run_manifest;
    std::vector<GraphRunArtifact> artifacts;
    GraphExecutionMetrics metrics;
};
NODE_JSON_RECORD(GraphResult, "struct variant AgentMessage::GraphResult",
                 required("job_id", &GraphResult::job_id),
                 optional("owner_user_id", &GraphResult::owner_user_id),
                 required("run_manifest", &GraphResult::run_manifest),
                 required("artifacts", &GraphResult::artifacts),
                 required("metrics", &GraphResult::metrics));

struct GraphError {
    static constexpr std::string_view type_word = "graph_error";
    std::string job_id;
    std::optional<std::string> owner_user_id;
    std::string error;
};
NODE_JSON_RECORD(GraphError, "struct variant AgentMessage::GraphError",
                 required("job_id", &GraphError::job_id),
                 optional("owner_user_id", &GraphError::owner_user_id),
                 required("error", &GraphError::error));

struct ModelPlanEvent {
    static constexpr std::string_view type_word = "model_plan_event";
    std::string plan_id;
    std::uint32_t attempt = 0;
    std::optional<std::string> model_id;
    std::string phase;
    std::optional<std::string> message;
};
NODE_JSON_RECORD(ModelPlanEvent, "struct variant AgentMessage::ModelPlanEvent",
                 required("plan_id", &ModelPlanEvent::plan_id),
                 required("attempt", &ModelPlanEvent::attempt),
                 optional("model_id", &ModelPlanEvent::model_id),
                 required("phase", &ModelPlanEvent::phase),
                 optional("message", &ModelPlanEvent::message));

struct ModelPlanResult {
    static constexpr std::string_view type_word = "model_plan_result";
    std::string plan_id;
    std::uint32_t attempt = 0;
    std::vector<ModelPlanApplyResult> results;
    std::vector<std::string> installed_model_ids;
};
NODE_JSON_RECORD(ModelPlanResult, "struct variant AgentMessage::ModelPlanResult",
                 required("plan_id", &ModelPlanResult::plan_id),
                 required("attempt", &ModelPlanResult::attempt),
                 required("results", &ModelPlanResult::results),
                 required("installed_model_ids", &ModelPlanResult::installed_model_ids));

struct ChatResponse {
    static constexpr std::string_view type_word = "chat_response";
    std::string chat_id;
    std::string response;
    std::optional<std::uint32_t> tokens_generated;
};
NODE_JSON_RECORD(ChatResponse, "struct variant AgentMessage::ChatResponse",
                 required("chat_id", &ChatResponse::chat_id),
                 required("response", &ChatResponse::response),
                 optional("tokens_generated", &ChatResponse::tokens_generated));

struct ChatError {
    static constexpr std::string_view type_word = "chat_error";
    std::string chat_id;
    std::string error;
};
NODE_JSON_RECORD(ChatError, "struct variant AgentMessage::ChatError",
                 required("chat_id", &ChatError::chat_id), required("error", &ChatError::error));

// A present but empty alignment list is written as []; an absent one is left out.
struct AsrResponse {
    static constexpr std::string_view type_word = "asr_response";
    std::string asr_id;
    std::optional<std::string> owner_user_id;
    std::string text;
    std::optional<std::string> language;
    std::optional<double> duration_seconds;
    std::optional<std::vector<AsrTokenAlignment>> token_alignments;
    std::optional<std::vector<AsrSentenceAlignment>> sentence_alignments;
};
NODE_JSON_RECORD(AsrResponse, "struct variant AgentMessage::AsrResponse",
                 required("asr_id", &AsrResponse::asr_id),
                 optional("owner_user_id", &AsrResponse::owner_user_id),
                 required("text", &AsrResponse::text), optional("language", &AsrResponse::language),
                 optional("duration_seconds", &AsrResponse::duration_seconds),
                 optional("token_alignments", &AsrResponse::token_alignments),
                 optional("sentence_alignments", &AsrResponse::sentence_alignments));

struct AsrError {
    static constexpr std::string_view type_word = "asr_error";
    std::string asr_id;
    std::optional<std::string> owner_user_id;
    std::string error;
};
NODE_JSON_RECORD(AsrError, "struct variant AgentMessage::AsrError",
                 required("asr_id", &AsrError::asr_id),
                 optional("owner_user_id", &AsrError::owner_user_id),
                 required("error", &AsrError::error));

// One event of a live transcription session.
struct AsrStreamEvent {
    static constexpr std::string_view type_word = "asr_stream_event";
    std::string session_id;
    json::Value event;
};
NODE_JSON_RECORD(AsrStreamEvent, "struct variant AgentMessage::AsrStreamEvent",
                 required("session_id", &AsrStreamEvent::session_id),
                 required("event", &AsrStreamEvent::event));

struct EmbedResponse {
    static constexpr std::string_view type_word = "embed_response";
    std::string embed_id;
    std::optional<std::string> owner_user_id;
    std::optional<std::string> model;
    std::optional<std::uint64_t> dimensions;
    std::vector<EmbedDataRow> data;
};
NODE_JSON_RECORD(EmbedResponse, "struct variant AgentMessage::EmbedResponse",
                 required("embed_id", &EmbedResponse::embed_id),
                 optional("owner_user_id", &EmbedResponse::owner_user_id),
                 optional("model", &EmbedResponse::model),
                 optional("dimensions", &EmbedResponse::dimensions),
                 required("data", &EmbedResponse::data));

struct EmbedError {
    static constexpr std::string_view type_word = "embed_error";
    std::string embed_id;
    std::optional<std::string> owner_user_id;
    std::string error;
};
NODE_JSON_RECORD(EmbedError, "struct variant AgentMessage::EmbedError",
                 required("embed_id", &EmbedError::embed_id),
                 optional("owner_user_id", &EmbedError::owner_user_id),
                 required("error", &EmbedError::error));

// The heartbeat.
struct Ping {
    static constexpr std::string_view type_word = "ping";
    std::uint64_t timestamp_ms = 0;
    std::optional<AgentTelemetry> telemetry;
};
NODE_JSON_RECORD(Ping, "struct variant AgentMessage::Ping",
                 required("timestamp_ms", &Ping::timestamp_ms),
                 optional("telemetry", &Ping::telemetry));

}  // namespace to_relay

using AgentMessage =
    std::variant<to_relay::Auth, to_relay::InventoryUpdate, to_relay::AvailabilityUpdate,
                 to_relay::Progress, to_relay::Result, to_relay::ToolProgress, to_relay::ToolResult,
                 to_relay::ToolError, to_relay::GraphEvent, to_relay::GraphResult,
                 to_relay::GraphError, to_relay::ModelPlanEvent, to_relay::ModelPlanResult,
                 to_relay::ChatResponse, to_relay::ChatError, to_relay::AsrResponse,
                 to_relay::AsrError, to_relay::AsrStreamEvent, to_relay::EmbedResponse,
                 to_relay::EmbedError, to_relay::Ping>;

namespace detail {
template <typename V, typename Variant>
struct is_alternative : std::false_type {};
template <typename V, typename... Ts>
struct is_alternative<V, std::variant<Ts...>> : std::bool_constant<(std::same_as<V, Ts> || ...)> {};
}  // namespace detail

// One of the variant types of AgentMessage.
template <typename V>
concept AgentMessageKind = detail::is_alternative<V, AgentMessage>::value;

// The message's text, compact, with no trailing line break.
std::string render(const AgentMessage& message);
// The same text appended to `out` (which may already hold text).
void render_to(std::string& out, const AgentMessage& message);

// The same for one variant held on its own, so a large member (an inline image) need not be moved
// into a variant first. Defined for every variant type in agent_message.cpp.
template <AgentMessageKind V>
std::string render(const V& message);
template <AgentMessageKind V>
void render_to(std::string& out, const V& message);

// The message's kind word, for logs.
std::string_view type_word(const AgentMessage& message);

}  // namespace node::protocol
