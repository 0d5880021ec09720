#pragma once
// What the relay sends the node: one JSON object per WebSocket text frame, its kind in "type" and
// the kind's members beside it. `ServerMessage` holds one of 19 variants: 18 known kinds and
// `Other`, which every unknown kind word reads as (the dispatcher ignores it).
//
//     auto m = read_server_message(R"({"type":"cancel","job_id":"j1"})");
//     if (!m) log_error(m.error().message());          // the text is complete as it stands
//     else if (auto* c = std::get_if<server::Cancel>(&*m)) cancel(c->job_id);
//
// The variant types live in namespace `server` because four of them share their names with the
// request records they carry (server::ChatRequest carries a protocol::ChatRequest). Each has its
// kind word as `type_word` and, but for the member-less ones and the chat request, a field table
// read by the generic record codec.
//
// A frame may also come as an array: the kind word first, then the kind's members by position
// (["cancel","j1"] reads like {"type":"cancel","job_id":"j1"}).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"
#include "protocol/request_records.hpp"

namespace node::protocol {

namespace server {

struct AuthResult {
    static constexpr std::string_view type_word = "auth_result";
    bool success = false;
    std::string agent_id;
    std::string user_id;
    std::optional<std::string> error;
};
NODE_JSON_RECORD(AuthResult, "struct variant ServerMessage::AuthResult",
                 required("success", &AuthResult::success),
                 required("agent_id", &AuthResult::agent_id),
                 required("user_id", &AuthResult::user_id), optional("error", &AuthResult::error));

struct Job {
    static constexpr std::string_view type_word = "job";
    std::string job_id;
    std::optional<std::string> lease_id;
    std::string client_id;
    std::string owner_user_id;
    std::string upload_url;
    bool direct_image = false;
    JobRequest request;
};
NODE_JSON_RECORD(Job, "struct variant ServerMessage::Job", required("job_id", &Job::job_id),
                 optional("lease_id", &Job::lease_id), with_default("client_id", &Job::client_id),
                 required("owner_user_id", &Job::owner_user_id),
                 required("upload_url", &Job::upload_url),
                 with_default("direct_image", &Job::direct_image, false),
                 required("request", &Job::request));

// The chat record's members stand in the message object beside "chat_id" and "client_id"; the
// table names only the message's own two members, the rest go to the record (server_message.cpp).
// There is no array form.
struct ChatRequest {
    static constexpr std::string_view type_word = "chat_request";
    std::string chat_id;
    std::string client_id;
    protocol::ChatRequest request;
};
inline const auto& node_json_record(std::type_identity<ChatRequest>) {
    using namespace ::node::core::json::fields;
    static const auto table =
        json::record<ChatRequest>("struct variant ServerMessage::ChatRequest",
                                  required("chat_id", &ChatRequest::chat_id),
                                  with_default("client_id", &ChatRequest::client_id))
            .without_array_form();
    return table;
}

struct AsrRequest {
    static constexpr std::string_view type_word = "asr_request";
    std::string asr_id;
    std::string client_id;
    std::string owner_user_id;
    protocol::AsrRequest request;
};
NODE_JSON_RECORD(AsrRequest, "struct variant ServerMessage::AsrRequest",
                 required("asr_id", &AsrRequest::asr_id),
                 with_default("client_id", &AsrRequest::client_id),
                 required("owner_user_id", &AsrRequest::owner_user_id),
                 required("request", &AsrRequest::request));

struct EmbedRequest {
    static constexpr std::string_view type_word = "embed_request";
    std::string embed_id;
    std::string client_id;
    std::string owner_user_id;
    protocol::EmbedRequest request;
};
NODE_JSON_RECORD(EmbedRequest, "struct variant ServerMessage::EmbedRequest",
                 required("embed_id", &EmbedRequest::embed_id),
                 with_default("client_id", &EmbedRequest::client_id),
                 required("owner_user_id", &EmbedRequest::owner_user_id),
                 required("request", &EmbedRequest::request));

struct ToolRequest {
    static constexpr std::string_view type_word = "tool_request";
    std::string tool_id;
    std::string client_id;
    std::string owner_user_id;
    std::string upload_url_base;
    protocol::ToolRequest request;
};
NODE_JSON_RECORD(ToolRequest, "struct variant ServerMessage::ToolRequest",
                 required("tool_id", &ToolRequest::tool_id),
                 with_default("client_id", &ToolRequest::client_id),
                 required("owner_user_id", &ToolRequest::owner_user_id),
                 required("upload_url_base", &ToolRequest::upload_url_base),
                 required("request", &ToolRequest::request));

struct GraphRequest {
    static constexpr std::string_view type_word = "graph_request";
    std::string job_id;
    std::string client_id;
    std::string owner_user_id;
    std::vector<GraphBundleFile> bundle_files;
    std::string upload_url_base;
};
NODE_JSON_RECORD(GraphRequest, "struct variant ServerMessage::GraphRequest",
                 required("job_id", &GraphRequest::job_id),
                 with_default("client_id", &GraphRequest::client_id),
                 required("owner_user_id", &GraphRequest::owner_user_id),
                 required("bundle_files", &GraphRequest::bundle_files),
                 required("upload_url_base", &GraphRequest::upload_url_base));

struct Cancel {
    static constexpr std::string_view type_word = "cancel";
    std::string job_id;
};
NODE_JSON_RECORD(Cancel, "struct variant ServerMessage::Cancel",
                 required("job_id", &Cancel::job_id));

struct AsrCancel {
    static constexpr std::string_view type_word = "asr_cancel";
    std::string asr_id;
};
NODE_JSON_RECORD(AsrCancel, "struct variant ServerMessage::AsrCancel",
                 required("asr_id", &AsrCancel::asr_id));

struct AsrStreamStart {
    static constexpr std::string_view type_word = "asr_stream_start";
    std::string session_id;
    std::uint32_t protocol = 0;
    std::uint32_t sample_rate = 0;
    std::string input_format;
    std::optional<std::string> language;
};
NODE_JSON_RECORD(AsrStreamStart, "struct variant ServerMessage::AsrStreamStart",
                 required("session_id", &AsrStreamStart::session_id),
                 required("protocol", &AsrStreamStart::protocol),
                 required("sample_rate", &AsrStreamStart::sample_rate),
                 required("input_format", &AsrStreamStart::input_format),
                 optional("language", &AsrStreamStart::language));

struct AsrStreamStop {
    static constexpr std::string_view type_word = "asr_stream_stop";
    std::string session_id;
};
NODE_JSON_RECORD(AsrStreamStop, "struct variant ServerMessage::AsrStreamStop",
                 required("session_id", &AsrStreamStop::session_id));

struct AsrStreamCancel {
    static constexpr std::string_view type_word = "asr_stream_cancel";
    std::string session_id;
};
NODE_JSON_RECORD(AsrStreamCancel, "struct variant ServerMessage::AsrStreamCancel",
                 required("session_id", &AsrStreamCancel::session_id));

struct EmbedCancel {
    static constexpr std::string_view type_word = "embed_cancel";
    std::string embed_id;
};
NODE_JSON_RECORD(EmbedCancel, "struct variant ServerMessage::EmbedCancel",
                 required("embed_id", &EmbedCancel::embed_id));

struct ToolCancel {
    static constexpr std::string_view type_word = "tool_cancel";
    std::string tool_id;
};
NODE_JSON_RECORD(ToolCancel, "struct variant ServerMessage::ToolCancel",
                 required("tool_id", &ToolCancel::tool_id));

struct GraphCancel {
    static constexpr std::string_view type_word = "graph_cancel";
    std::string job_id;
};
NODE_JSON_RECORD(GraphCancel, "struct variant ServerMessage::GraphCancel",
                 required("job_id", &GraphCancel::job_id));

struct ModelPlanRequest {
    static constexpr std::string_view type_word = "model_plan_request";
    std::string plan_id;
    std::uint32_t attempt = 0;
    std::vector<std::string> model_ids;
    bool accept_model_licenses = false;
};
NODE_JSON_RECORD(ModelPlanRequest, "struct variant ServerMessage::ModelPlanRequest",
                 required("plan_id", &ModelPlanRequest::plan_id),
                 required("attempt", &ModelPlanRequest::attempt),
                 required("model_ids", &ModelPlanRequest::model_ids),
                 with_default("accept_model_licenses", &ModelPlanRequest::accept_model_licenses,
                              false));

struct ModelPlanCancel {
    static constexpr std::string_view type_word = "model_plan_cancel";
    std::string plan_id;
};
NODE_JSON_RECORD(ModelPlanCancel, "struct variant ServerMessage::ModelPlanCancel",
                 required("plan_id", &ModelPlanCancel::plan_id));

// No members; any members a frame gives are ignored.
struct InventoryRequest {
    static constexpr std::string_view type_word = "inventory_request";
};

// Any kind word this node does not know, matched byte for byte ("Cancel" and " cancel" are
// unknown). It keeps nothing of the frame, not even the word.
struct Other {};

}  // namespace server

using ServerMessage =
    std::variant<server::AuthResult, server::Job, server::ChatRequest, server::AsrRequest,
                 server::EmbedRequest, server::ToolRequest, server::GraphRequest, server::Cancel,
                 server::AsrCancel, server::AsrStreamStart, server::AsrStreamStop,
                 server::AsrStreamCancel, server::EmbedCancel, server::ToolCancel,
                 server::GraphCancel, server::ModelPlanRequest, server::ModelPlanCancel,
                 server::InventoryRequest, server::Other>;

// Reads one text frame. All or nothing: on failure the error's message is the whole text to show
// (frame-level failures name their line and column, failures in the kind's members do not). An
// unknown kind is no failure but `Other`. Pure; safe to call from several threads at once.
core::Result<ServerMessage> read_server_message(std::string_view frame);

}  // namespace node::protocol
