#pragma once
// The work requests the relay sends inside its messages: a generation job, a chat, a file
// transcription, an embedding, a tool run and the files of a graph bundle.
//
// Each record is a plain struct spelled like its wire keys, with its field table right below it;
// the generic record codec (core/record.hpp) reads them from the members a relay message has set
// aside, in object form or as an array of members by position. Only `ToolRequest` is ever written
// again: indented, for the plug-in's "request.json" (tool_request_json).
//
//     auto job = json::read<JobRequest>(node);            // Result<JobRequest>
//     std::string file = tool_request_json(tool);         // {\n  "plugin": "x",\n ...}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/record.hpp"

namespace node::protocol {

namespace json = ::node::core::json;

// What a generation job makes. On the wire a word ("image"), or an object whose single member
// names it and holds null or an empty object ({"video":null}).
enum class JobKind { image, music, video };
NODE_JSON_WORDS(JobKind, "image", "music", "video");

struct JobRequest {
    JobKind kind = JobKind::image;
    std::string prompt;
    std::optional<std::string> negative_prompt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t steps = 0;
    std::optional<std::int64_t> seed;
    std::optional<std::string> input_image_url;
    std::optional<std::string> input_image_data;
    std::optional<float> input_strength;
    std::optional<std::vector<std::string>> reference_image_urls;
    std::optional<std::string> model;
    std::optional<double> duration_seconds;
    std::optional<std::uint32_t> fps;
    std::optional<std::uint32_t> num_frames;
    std::optional<std::string> lyrics;
};
NODE_JSON_RECORD(JobRequest, "struct JobRequest",
                 with_default("kind", &JobRequest::kind, JobKind::image),
                 required("prompt", &JobRequest::prompt),
                 optional("negative_prompt", &JobRequest::negative_prompt),
                 required("width", &JobRequest::width), required("height", &JobRequest::height),
                 with_default("steps", &JobRequest::steps, 0u), optional("seed", &JobRequest::seed),
                 optional("input_image_url", &JobRequest::input_image_url),
                 optional("input_image_data", &JobRequest::input_image_data),
                 optional("input_strength", &JobRequest::input_strength),
                 optional("reference_image_urls", &JobRequest::reference_image_urls),
                 optional("model", &JobRequest::model),
                 optional("duration_seconds", &JobRequest::duration_seconds),
                 optional("fps", &JobRequest::fps), optional("num_frames", &JobRequest::num_frames),
                 optional("lyrics", &JobRequest::lyrics));

struct ChatMessage {
    std::string role;
    std::string content;
    std::optional<std::string> image_url;
};
NODE_JSON_RECORD(ChatMessage, "struct ChatMessage", required("role", &ChatMessage::role),
                 required("content", &ChatMessage::content),
                 optional("image_url", &ChatMessage::image_url));

// Flattened into the "chat_request" message: its members stand beside "chat_id" in the message
// object itself, so it has no array form of its own.
struct ChatRequest {
    std::vector<ChatMessage> messages;
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    std::optional<bool> requires_json;
    std::optional<bool> use_lora;
    std::optional<std::string> model;
};
inline const auto& node_json_record(std::type_identity<ChatRequest>) {
    using namespace ::node::core::json::fields;
    static const auto table =
        json::record<ChatRequest>(
            "struct ChatRequest", required("messages", &ChatRequest::messages),
            optional("max_tokens", &ChatRequest::max_tokens),
            optional("temperature", &ChatRequest::temperature),
            optional("requires_json", &ChatRequest::requires_json),
            optional("use_lora", &ChatRequest::use_lora), optional("model", &ChatRequest::model))
            .without_array_form();
    return table;
}

struct AsrRequest {
    std::string audio_url;
    std::optional<std::string> language;
    std::string task = "transcribe";
    std::uint32_t max_tokens = 0;
};
NODE_JSON_RECORD(AsrRequest, "struct AsrRequest", required("audio_url", &AsrRequest::audio_url),
                 optional("language", &AsrRequest::language),
                 with_default("task", &AsrRequest::task, "transcribe"),
                 with_default("max_tokens", &AsrRequest::max_tokens, 0u));

struct EmbedRequest {
    std::vector<std::string> texts;
    std::string model;
    std::uint32_t max_tokens = 0;
};
NODE_JSON_RECORD(EmbedRequest, "struct EmbedRequest", required("texts", &EmbedRequest::texts),
                 required("model", &EmbedRequest::model),
                 with_default("max_tokens", &EmbedRequest::max_tokens, 0u));

// One input file of a tool run. Every member is optional; in "request.json" each is written
// always, null when none, so the plug-in sees the same five keys on every asset.
struct ToolInputAsset {
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::optional<std::string> path;
    std::optional<std::string> content_type;
    std::optional<json::Value> metadata;
};
NODE_JSON_RECORD(ToolInputAsset, "struct ToolInputAsset",
                 optional("name", &ToolInputAsset::name).write_null(),
                 optional("url", &ToolInputAsset::url).write_null(),
                 optional("path", &ToolInputAsset::path).write_null(),
                 optional("content_type", &ToolInputAsset::content_type).write_null(),
                 optional("metadata", &ToolInputAsset::metadata).write_null());

// `inputs` and `options` are handed to the plug-in as received; absent and null both hold null.
struct ToolRequest {
    std::string plugin;
    std::string command;
    json::Value inputs;
    json::Value options;
    std::vector<ToolInputAsset> assets;
};
NODE_JSON_RECORD(ToolRequest, "struct ToolRequest", required("plugin", &ToolRequest::plugin),
                 required("command", &ToolRequest::command),
                 with_default("inputs", &ToolRequest::inputs),
                 with_default("options", &ToolRequest::options),
                 with_default("assets", &ToolRequest::assets));

struct GraphBundleFile {
    std::string path;
    std::string url;
    std::string sha256;
    std::uint64_t size_bytes = 0;
};
NODE_JSON_RECORD(GraphBundleFile, "struct GraphBundleFile",
                 required("path", &GraphBundleFile::path), required("url", &GraphBundleFile::url),
                 required("sha256", &GraphBundleFile::sha256),
                 required("size_bytes", &GraphBundleFile::size_bytes));

// The plug-in's "request.json": all five members in declared order, every asset with all five of
// its members (null for none), generic values with their keys in ascending order, indented by two
// spaces, no final newline.
std::string tool_request_json(const ToolRequest& request);

}  // namespace node::protocol
