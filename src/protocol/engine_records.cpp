/*
 * Both readers hand the whole engine text to the generic JSON reader; only the record type
 * differs.
 */
#include "protocol/engine_records.hpp"

namespace node::protocol {

core::Result<AsrOutput> read_asr_output(std::string_view text) {
    return json::read_text<AsrOutput>(text);
}

core::Result<EmbedOutput> read_embed_output(std::string_view text) {
    return json::read_text<EmbedOutput>(text);
}

}  // namespace node::protocol
