#pragma once
// Text embeddings: one engine run per "embed_request". The engine prints either the embedding
// document (`EmbedOutput`) or a looser form: a bare array of rows, or an object with "data"; a row
// is a number array or an object with "embedding" (and maybe "index").

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "protocol/engine_records.hpp"
#include "protocol/request_records.hpp"
#include "quorvane/engine_environment.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace node::quorvane {

// "text" "embed" "--model" M ["--max-tokens" N] "--" texts...: the texts come after "--", so a
// text that begins with "-" is never read as an option.
std::vector<std::string> build_embed_args(const protocol::EmbedRequest& request);

// Every element must be a number; integers become 64-bit floats.
core::Result<std::vector<double>> parse_number_array(const core::json::Array& values);

// `output` is the trimmed standard output; `fallback_model` names the model when the output
// does not.
core::Result<protocol::EmbedOutput> parse_embed_output(std::string_view output,
                                                       std::string_view fallback_model);

boost::asio::awaitable<core::Result<protocol::EmbedOutput>> embed_texts(
    protocol::EmbedRequest request, EngineEnvironment env = EngineEnvironment::from_process());

}  // namespace node::quorvane
