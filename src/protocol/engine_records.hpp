#pragma once
// The documents the engine prints for a file transcription (`AsrOutput`) and a text embedding
// (`EmbedOutput`), and the rows inside them. The two documents are only read; the rows travel on
// unchanged inside the relay replies "asr_response" and "embed_response".
//
// A document is one JSON object or the array of its members by position, with only whitespace
// around it. In the array form a token row must give all five positions, the id's as null when it
// has none, so that a row of four can never be taken for a row without an id.
//
//     auto out = read_asr_output(engine_stdout);     // Result<AsrOutput>, failures with positions
//     auto emb = read_embed_output(engine_stdout);   // Result<EmbedOutput>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"

namespace node::protocol {

namespace json = ::node::core::json;

struct AsrTokenAlignment {
    std::optional<std::uint32_t> id;
    std::string text;
    double start_seconds = 0.0;
    double duration_seconds = 0.0;
    double end_seconds = 0.0;
};
NODE_JSON_RECORD(AsrTokenAlignment, "struct AsrTokenAlignment",
                 optional("id", &AsrTokenAlignment::id).position_required(),
                 required("text", &AsrTokenAlignment::text),
                 required("start_seconds", &AsrTokenAlignment::start_seconds),
                 required("duration_seconds", &AsrTokenAlignment::duration_seconds),
                 required("end_seconds", &AsrTokenAlignment::end_seconds));

struct AsrSentenceAlignment {
    std::string text;
    double start_seconds = 0.0;
    double duration_seconds = 0.0;
    double end_seconds = 0.0;
    std::vector<AsrTokenAlignment> tokens;
};
NODE_JSON_RECORD(AsrSentenceAlignment, "struct AsrSentenceAlignment",
                 required("text", &AsrSentenceAlignment::text),
                 required("start_seconds", &AsrSentenceAlignment::start_seconds),
                 required("duration_seconds", &AsrSentenceAlignment::duration_seconds),
                 required("end_seconds", &AsrSentenceAlignment::end_seconds),
                 required("tokens", &AsrSentenceAlignment::tokens));

struct AsrOutput {
    std::string text;
    std::optional<std::string> language;
    std::optional<double> duration_seconds;
    std::optional<std::vector<AsrTokenAlignment>> token_alignments;
    std::optional<std::vector<AsrSentenceAlignment>> sentence_alignments;
};
NODE_JSON_RECORD(AsrOutput, "struct AsrOutput", required("text", &AsrOutput::text),
                 optional("language", &AsrOutput::language),
                 optional("duration_seconds", &AsrOutput::duration_seconds),
                 optional("token_alignments", &AsrOutput::token_alignments),
                 optional("sentence_alignments", &AsrOutput::sentence_alignments));

struct EmbedDataRow {
    std::uint64_t index = 0;
    std::vector<double> embedding;
};
NODE_JSON_RECORD(EmbedDataRow, "struct EmbedDataRow", required("index", &EmbedDataRow::index),
                 required("embedding", &EmbedDataRow::embedding));

struct EmbedOutput {
    std::optional<std::string> model;
    std::optional<std::uint64_t> dimensions;
    std::vector<EmbedDataRow> data;
};
NODE_JSON_RECORD(EmbedOutput, "struct EmbedOutput", optional("model", &EmbedOutput::model),
                 optional("dimensions", &EmbedOutput::dimensions),
                 required("data", &EmbedOutput::data));

// One whole engine output text as the document; failures carry the reader's line and column.
core::Result<AsrOutput> read_asr_output(std::string_view text);
core::Result<EmbedOutput> read_embed_output(std::string_view text);

}  // namespace node::protocol
