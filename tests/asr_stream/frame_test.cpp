// The "ASR1" frame reader and the session id rule.

#include "asr_stream/detail/frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace node::asr_stream {
namespace {

// These 36 bytes, with 4 of magic before and 4 of sequence after, make the 44-byte header that the
// sizes below count from.
const std::string id = "0123abcd-4567-89ef-aaaa-0123456789ab";

// Checks nothing and takes magic and id of any content, so that the tests can build broken frames
// as easily as good ones.
std::string frame(std::string_view magic, std::string_view session, std::uint32_t sequence,
                  std::size_t payload_bytes) {
    std::string out(magic);
    out += session;
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((sequence >> shift) & 0xff);
    // The bytes step by 7 and wrap at 256 (index 37 gives 259, stored as 3), so a payload cut at
    // the wrong offset does not compare equal.
    for (std::size_t i = 0; i < payload_bytes; ++i)
        out += static_cast<char>(i * 7);
    return out;
}

TEST(SessionId, OnlyTheLowercaseUuidFormPasses) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The three rows with a misplaced or foreign character keep the length at 36, so a length
    // check alone would let them through.
    const Case cases[] = {
        {id, true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0123ABCD-4567-89ef-aaaa-0123456789ab", false},   // uppercase
        {"0123abcd-4567-89ef-aaaa-0123456789a", false},    // 35 bytes
        {"0123abcd-4567-89ef-aaaa-0123456789abc", false},  // 37 bytes
        {"0123abcd04567-89ef-aaaa-0123456789ab", false},   // digit where a dash belongs
        {"0123abc--4567-89ef-aaaa-0123456789ab", false},   // dash where a digit belongs
        {"0123abcg-4567-89ef-aaaa-0123456789ab", false},   // not hexadecimal
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_session_id(c.text), c.valid) << c.text;
}

TEST(AudioFrame, ReaderChecksMagicLengthIdSequenceAndPayload) {
    std::string bad_utf8_id = id;
    bad_utf8_id[3] = static_cast<char>(0xff);
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;  // empty: accepted
    };
    // The order of the checks shows in the texts: 44 bytes fail as a frame, while 45 bytes have a
    // payload and fail for its odd length. Accepted sizes run from 44 + 2 = 46 to 44 + 6400 = 6444
    // bytes.
    const Case cases[] = {
        {"smallest payload", frame("ASR1", id, 1, 2), ""},
        {"largest payload", frame("ASR1", id, 7, 6400), ""},
        {"header only (44 bytes)", frame("ASR1", id, 1, 0), "invalid ASR1 frame"},
        {"shorter than a header", "ASR1", "invalid ASR1 frame"},
        {"other magic", frame("ASR2", id, 1, 2), "invalid ASR1 frame"},
        {"lowercase magic", frame("asr1", id, 1, 2), "invalid ASR1 frame"},
        {"id not UTF-8", frame("ASR1", bad_utf8_id, 1, 2), "!"},
        {"uppercase id", frame("ASR1", "0123ABCD-4567-89ef-aaaa-0123456789ab", 1, 2),
         "invalid ASR session id"},
        {"odd length (45 bytes)", frame("ASR1", id, 1, 1), "invalid PCM16 payload"},
        {"odd length", frame("ASR1", id, 1, 641), "invalid PCM16 payload"},
        {"payload over 6400 (6446 bytes)", frame("ASR1", id, 1, 6402), "invalid PCM16 payload"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_audio_frame(c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error().message();
            EXPECT_EQ(parsed->session_id, id) << c.what;
            EXPECT_EQ(parsed->payload, c.bytes.substr(44)) << c.what;
        } else {
            ASSERT_FALSE(parsed.ok()) << c.what;
            // The mark "!" stands for an error whose exact text is left open; it only has to
            // differ from the one for a well-encoded but malformed id.
            if (c.error != "!")
                EXPECT_EQ(parsed.error().message(), c.error) << c.what;
            else
                EXPECT_NE(parsed.error().message(), "invalid ASR session id") << c.what;
        }
    }
}

TEST(AudioFrame, SequenceIsReadBigEndian) {
    // 0x01020304 has four different bytes, so any swap shows; the two highest values would show a
    // sign or overflow mistake.
    for (std::uint32_t sequence : {1u, 0x01020304u, 0xfffffffeu, 0xffffffffu}) {
        auto parsed = parse_audio_frame(frame("ASR1", id, sequence, 2));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->sequence, sequence);
    }
    // Sets the header byte by hand, at offset 4 + 36 = 40. The loop above would still pass if the
    // helper and the reader shared the same wrong byte order; this check would not.
    std::string bytes = frame("ASR1", id, 0, 2);
    bytes[40] = 0x01;  // the most significant byte comes first
    EXPECT_EQ(parse_audio_frame(bytes)->sequence, 0x01000000u);
}

}  // namespace
}  // namespace node::asr_stream
