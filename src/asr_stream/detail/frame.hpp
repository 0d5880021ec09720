#pragma once
// The binary audio frames of a live transcription session and the session id they carry.
//
// An "ASR1" frame is one binary WebSocket frame from the relay:
//
//     offset 0   4 bytes       magic "ASR1"
//     offset 4   36 bytes      session id, the lowercase text form of a UUID
//     offset 40  4 bytes       sequence number, unsigned, big-endian; the first frame carries 1
//     offset 44  2..6400 bytes PCM payload: signed 16-bit little-endian mono samples at 16000 Hz
//
// so a valid frame is 46 to 6444 bytes long and even. The payload reaches the engine byte for byte.

#include "core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace node::asr_stream {

inline constexpr std::string_view frame_magic = "ASR1";
inline constexpr std::size_t frame_header_bytes = 44;
// 3200 samples, 200 ms of audio.
inline constexpr std::size_t max_frame_payload_bytes = 6400;

struct AudioFrame {
    std::string session_id;
    std::uint32_t sequence = 0;
    std::string payload;
};

// Exactly 36 bytes: "-" at positions 8, 13, 18 and 23, a lowercase hexadecimal digit everywhere
// else. Uppercase digits are refused: the relay always writes the lowercase form.
bool valid_session_id(std::string_view text);

// Checks, in this order: long enough and the magic ("invalid ASR1 frame"), the id bytes are UTF-8
// (the decoder's message), the id form ("invalid ASR session id"), the payload's size and an even
// frame length ("invalid PCM16 payload").
core::Result<AudioFrame> parse_audio_frame(std::string_view frame);

}  // namespace node::asr_stream
