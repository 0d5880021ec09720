/*
 * Turns an embedding request into one engine run and its printed JSON into checked vectors.
 * embed_texts builds the arguments, runs the engine and hands the decoded output to
 * parse_embed_output, which tries the full document first and the looser forms second. Both routes
 * fill in a missing model and dimension count, then pass the same row check, so a successful
 * result has at least one row and vectors of one non-zero length.
 */
#include "quorvane/embed.hpp"

#include "core/json_reader.hpp"
#include "quorvane/locator.hpp"

#include <utility>

namespace asio = boost::asio;
namespace json = node::core::json;

namespace node::quorvane {

namespace {

// Relies on the caller having filled in dimensions where it could. For rows of 2 and 1 numbers
// with no stated count, dimensions is 2 and the second row fails with "has 1 dimensions, expected
// 2".
core::Status check_rows(const protocol::EmbedOutput& out) {
    if (out.data.empty())
        return core::Error("embed output contained no data rows");
    std::uint64_t dims = out.dimensions.value_or(0);
    if (dims == 0)
        return core::Error("embed output vectors are empty");
    for (const auto& row : out.data) {
        if (row.embedding.size() != dims) {
            return core::Error("embed row " + std::to_string(row.index) + " has " +
                               std::to_string(row.embedding.size()) + " dimensions, expected " +
                               std::to_string(dims));
        }
    }
    return {};
}

// The looser forms: rows as a bare array or under "data", each a number array or an object.
core::Result<protocol::EmbedOutput> read_loose(std::string_view output,
                                               std::string_view fallback_model) {
    auto parsed = json::parse_value(output);
    if (!parsed.ok()) {
        return core::Error("could not parse embed JSON output: " + parsed.error().message());
    }
    const json::Value& doc = *parsed;
    const json::Value* rows = doc.find("data");
    // Without "data" the document itself must be the array of rows.
    if (rows == nullptr)
        rows = &doc;
    if (!rows->is_array())
        return core::Error("embed output must be an array or object with data[]");

    protocol::EmbedOutput out;
    for (std::size_t i = 0; i < rows->array().size(); ++i) {
        const json::Value& row = rows->array()[i];
        protocol::EmbedDataRow data_row;
        // The position serves as the index unless an object row carries an unsigned integer
        // "index"; an index of another kind is ignored, not refused.
        data_row.index = i;
        const json::Value* numbers = &row;
        if (!row.is_array()) {
            if (const auto* index = row.find("index");
                index != nullptr && index->kind() == json::Kind::UInt) {
                data_row.index = index->as_u64();
            }
            numbers = row.find("embedding");
            if (numbers == nullptr || !numbers->is_array()) {
                // Names the row by its position, which can differ from the index the row gives
                // itself.
                return core::Error("embed row " + std::to_string(i) + " has no embedding[]");
            }
        }
        NODE_TRY(data_row.embedding, parse_number_array(numbers->array()));
        out.data.push_back(std::move(data_row));
    }
    const json::Value* model = doc.find("model");
    out.model =
        model != nullptr && model->is_string() ? model->as_string() : std::string(fallback_model);
    // A stated count wins over the first row's length, so check_rows can catch vectors that
    // disagree with it.
    const json::Value* dims = doc.find("dimensions");
    if (dims != nullptr && dims->kind() == json::Kind::UInt) {
        out.dimensions = dims->as_u64();
    } else if (!out.data.empty()) {
        out.dimensions = out.data.front().embedding.size();
    }
    return out;
}

}  // namespace

std::vector<std::string> build_embed_args(const protocol::EmbedRequest& request) {
    std::vector<std::string> args = {"text", "embed", "--model", request.model};
    // Zero means no limit was asked for, and the option is left out.
    if (request.max_tokens != 0) {
        args.emplace_back("--max-tokens");
        args.push_back(std::to_string(request.max_tokens));
    }
    args.emplace_back("--");
    args.insert(args.end(), request.texts.begin(), request.texts.end());
    return args;
}

core::Result<std::vector<double>> parse_number_array(const json::Array& values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        if (!v.is_number())
            return core::Error("embedding contains a non-number value");
        out.push_back(v.to_f64());
    }
    return out;
}

core::Result<protocol::EmbedOutput> parse_embed_output(std::string_view output,
                                                       std::string_view fallback_model) {
    if (output.empty())
        return core::Error("quor.vane text embed returned no vectors");
    protocol::EmbedOutput out;
    // Failure here is not final: the text gets a second reading, and if that fails too, the caller
    // sees the loose reader's error.
    if (auto doc = protocol::read_embed_output(output); doc.ok()) {
        out = std::move(*doc);
        if (!out.model)
            out.model = std::string(fallback_model);
        // The first row sets the length the others must match. With no rows the count stays unset,
        // and check_rows reports the missing rows before it looks at the count.
        if (!out.dimensions && !out.data.empty())
            out.dimensions = out.data.front().embedding.size();
    } else {
        NODE_TRY(out, read_loose(output, fallback_model));
    }
    NODE_CHECK(check_rows(out));
    return out;
}

asio::awaitable<core::Result<protocol::EmbedOutput>> embed_texts(protocol::EmbedRequest request,
                                                                 EngineEnvironment env) {
    // The arguments are built from a reference to the request, not by moving from it, because
    // request.model is needed again as the fallback name after the run.
    NODE_CO_TRY(auto output, co_await quor_vane_output(build_embed_args(request), std::move(env)));
    if (!output.status.success()) {
        co_return core::Error("quor.vane text embed failed: " + engine_text(output.err));
    }
    co_return parse_embed_output(engine_text(output.out), request.model);
}

}  // namespace node::quorvane
