/*
 * Checks a binary frame from the outside in and copies its id, sequence number and samples into an
 * AudioFrame that no longer depends on the received bytes.
 */
#include "asr_stream/detail/frame.hpp"

#include "core/text.hpp"

namespace node::asr_stream {

namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool valid_session_id(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? text[i] != '-' : !is_lower_hex(text[i]))
            return false;
    }
    return true;
}

core::Result<AudioFrame> parse_audio_frame(std::string_view frame) {
    // A bare 44-byte header is refused as well. Past this test every fixed offset below lies
    // inside the frame.
    if (frame.size() <= frame_header_bytes || frame.substr(0, 4) != frame_magic)
        return core::Error("invalid ASR1 frame");
    std::string_view id = frame.substr(4, 36);
    if (!core::is_valid_utf8(id))
        return core::Error("invalid utf-8 sequence in ASR session id");
    if (!valid_session_id(id))
        return core::Error("invalid ASR session id");
    std::size_t payload_size = frame.size() - frame_header_bytes;
    // The header's length is even, so an odd frame means an odd payload, that is, half a sample.
    if (payload_size > max_frame_payload_bytes || frame.size() % 2 != 0)
        return core::Error("invalid PCM16 payload");
    // Goes through unsigned char, since a negative char would set the high bits and spoil the sum;
    // bytes 0, 0, 1, 2 give 258.
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i]));
    };
    AudioFrame out;
    out.session_id = std::string(id);
    out.sequence = (byte(40) << 24) | (byte(41) << 16) | (byte(42) << 8) | byte(43);
    out.payload = std::string(frame.substr(frame_header_bytes));
    return out;
}

}  // namespace node::asr_stream
