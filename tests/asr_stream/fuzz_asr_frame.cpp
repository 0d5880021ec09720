// Fuzzes the reading of the relay's binary "ASR1" audio frames. Nothing may crash; a frame that
// reads is of the documented size, carries a well-formed session id and hands on its payload byte
// for byte with the sequence number its header holds; a frame that does not read fails with one
// of the documented texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "asr_stream/detail/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace a = node::asr_stream;
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    auto read = a::parse_audio_frame(frame);
    if (!read) {
        const std::string& message = read.error().message();
        if (message != "invalid ASR1 frame" && message != "invalid ASR session id" &&
            message != "invalid PCM16 payload" &&
            message != "invalid utf-8 sequence in ASR session id")
            std::abort();
        return 0;
    }
    if (size < 46 || size > 6444 || size % 2 != 0 || !frame.starts_with(a::frame_magic))
        std::abort();
    if (read->session_id != frame.substr(4, 36) || !a::valid_session_id(read->session_id))
        std::abort();
    const std::uint32_t sequence = (std::uint32_t{data[40]} << 24) |
                                   (std::uint32_t{data[41]} << 16) |
                                   (std::uint32_t{data[42]} << 8) | std::uint32_t{data[43]};
    if (read->sequence != sequence || read->payload != frame.substr(a::frame_header_bytes))
        std::abort();
    return 0;
}
