/*
 * Turns audio bytes, a request and engine output into the values one transcription run needs,
 * without touching files or processes. The sniffer classes a payload by its leading signature, and
 * the resulting container maps to a file extension. The argument builder and the output parser
 * take the same request: the first passes its language to the engine, the second falls back on
 * that language when the output is not a full transcript document. The functions share no state.
 */
#include "quorvane/detail/asr_input.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace json = node::core::json;

namespace node::quorvane {

namespace {

// The size test runs first, so a prefix too short for the signature is a plain mismatch and substr
// never sees an offset past the end.
bool at(std::string_view bytes, std::size_t offset, std::string_view signature) {
    return bytes.size() >= offset + signature.size() &&
           bytes.substr(offset, signature.size()) == signature;
}

// Reads four bytes, lowest first, without a bounds check: the caller must know that offset + 4
// bytes exist. The cast through unsigned char keeps bytes from 0x80 up from sign-extending into
// the higher bits.
std::uint32_t le32(std::string_view bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return v;
}

core::Error unsupported(std::string_view what) {
    return core::Error("unsupported_audio_container: " + std::string(what));
}

}  // namespace

std::string_view extension(AsrAudioContainer container) {
    switch (container) {
        case AsrAudioContainer::wav:
            return "wav";
        case AsrAudioContainer::flac:
            return "flac";
        case AsrAudioContainer::ogg:
            return "ogg";
        case AsrAudioContainer::mp3:
            return "mp3";
        case AsrAudioContainer::m4a:
            return "m4a";
        case AsrAudioContainer::caf:
            return "caf";
        case AsrAudioContainer::aiff:
            return "aiff";
    }
    return "wav";
}

core::Result<AsrAudioContainer> sniff_asr_audio_container(std::string_view prefix,
                                                          std::uint64_t total_length) {
    if (prefix.size() > 16)
        prefix = prefix.substr(0, 16);
    // Text is ruled out before any signature is tried, leading whitespace skipped: "\n{" gives
    // first = 1 and is refused as text. A prefix of whitespace alone gives npos and ends as an
    // unknown container.
    std::size_t first = prefix.find_first_not_of(" \t\n\f\r");
    if (first != std::string_view::npos) {
        char c = prefix[first];
        if (c == '<' || c == '[' || c == '{')
            return unsupported("downloaded payload was text data");
    }
    const std::size_t n = prefix.size();
    if (n >= 4) {
        if (at(prefix, 0, "\x1A\x45\xDF\xA3"))
            return unsupported("WebM is not supported in protocol v1");
        if (n >= 12 && at(prefix, 0, "RIFF") && at(prefix, 8, "WAVE")) {
            // The RIFF size field leaves out its own 8-byte header. Bytes 24 08 00 00 read as
            // 2084, so the payload must hold at least 2092 bytes; extra bytes are accepted.
            // Widening before the addition prevents a 32-bit wrap for sizes near the maximum.
            if (total_length < static_cast<std::uint64_t>(le32(prefix, 4)) + 8) {
                return unsupported("truncated RIFF/WAVE payload");
            }
            return AsrAudioContainer::wav;
        }
        if (at(prefix, 0, "fLaC"))
            return AsrAudioContainer::flac;
        if (at(prefix, 0, "OggS"))
            return AsrAudioContainer::ogg;
    }
    if (at(prefix, 0, "ID3"))
        return AsrAudioContainer::mp3;
    // An MP3 without an ID3 tag starts directly with a frame, whose first eleven bits are all set:
    // 0xFF, then a byte of at least 0xE0.
    if (n >= 2 && static_cast<unsigned char>(prefix[0]) == 0xFF &&
        static_cast<unsigned char>(prefix[1]) >= 0xE0) {
        return AsrAudioContainer::mp3;
    }
    if (n >= 12) {
        if (at(prefix, 4, "ftyp"))
            return AsrAudioContainer::m4a;
        if (at(prefix, 0, "caff"))
            return AsrAudioContainer::caf;
        if (at(prefix, 0, "FORM") && (at(prefix, 8, "AIFF") || at(prefix, 8, "AIFC"))) {
            return AsrAudioContainer::aiff;
        }
    } else if (n >= 4 && at(prefix, 0, "caff")) {
        return AsrAudioContainer::caf;
    }
    return unsupported("downloaded payload has an unknown container");
}

std::vector<std::string> build_transcribe_args(const std::string& input_path,
                                               const protocol::AsrRequest& request) {
    std::vector<std::string> args = {"speech", "transcribe", input_path,   "--backend",
                                     "auto",   "--task",     request.task, "--quiet"};
    if (request.language && !core::is_blank(*request.language)) {
        args.emplace_back("--language");
        args.push_back(*request.language);
    }
    // Zero stands for no limit given, so the flag is left out.
    if (request.max_tokens != 0) {
        args.emplace_back("--max-tokens");
        args.push_back(std::to_string(request.max_tokens));
    }
    return args;
}

core::Result<protocol::AsrOutput> parse_transcript_output(std::string_view output,
                                                          const protocol::AsrRequest& request) {
    if (output.empty())
        return core::Error("quor.vane speech transcribe returned no transcript");
    // A document that reads but has blank text falls through to the looser reading below.
    if (auto doc = protocol::read_asr_output(output); doc.ok() && !core::is_blank(doc->text)) {
        return std::move(*doc);
    }
    protocol::AsrOutput out;
    out.language = request.language;
    if (auto value = json::parse_value(output); value.ok() && value->is_object()) {
        // Any string is taken here, even an empty one, so {"text":""} yields an empty transcript
        // and not its own JSON as text. Without a string "text", the raw output is used.
        if (const auto* text = value->find("text"); text != nullptr && text->is_string()) {
            out.text = text->as_string();
            if (const auto* lang = value->find("language"); lang != nullptr && lang->is_string()) {
                out.language = lang->as_string();
            }
            if (const auto* d = value->find("duration_seconds"); d != nullptr && d->is_number()) {
                out.duration_seconds = d->to_f64();
            }
            return out;
        }
    }
    out.text = std::string(output);
    return out;
}

}  // namespace node::quorvane
