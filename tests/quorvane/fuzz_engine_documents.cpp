// Fuzzes the reading of the engine's transcript and embedding documents, both as records straight
// from the text and through the output fallbacks the node applies; whatever reads must write out
// again as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "protocol/engine_records.hpp"
#include "quorvane/detail/asr_input.hpp"
#include "quorvane/embed.hpp"

namespace {

template <typename T>
void check_written(const node::core::Result<T>& read) {
    if (read) {
        const std::string text = node::core::json::to_text(*read);
        if (text.empty() || text.front() != '{')
            std::abort();
    } else if (read.error().message().empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace q = node::quorvane;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    check_written(node::protocol::read_asr_output(raw));
    check_written(node::protocol::read_embed_output(raw));

    // The engine's standard output reaches the fallbacks decoded and trimmed.
    const std::string decoded = node::core::decode_utf8_lossy(raw);
    const std::string_view output = node::core::trim(decoded);
    node::protocol::AsrRequest request;
    request.audio_url = "https://example.invalid/a.wav";
    request.language = "en";
    check_written(q::parse_transcript_output(output, request));
    check_written(q::parse_embed_output(output, "text-embed-small"));
    return 0;
}
