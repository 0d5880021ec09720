#include "core/detail/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::core::json::scan {
namespace {

// The byte-at-a-time answer both scanners must give.
template <Stop S>
std::size_t reference(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && !stops<S>(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Both the wide and the word scanner stop at the first byte that ends a run, for every byte value
// at every offset around their steps, and never read past the end they are given.
template <Stop S>
void check_every_byte_at_every_offset() {
    for (std::size_t len = 0; len <= 70; ++len) {
        std::string body(len, 'a');
        for (std::size_t k = 0; k < len; ++k)
            body[k] = static_cast<char>(0x20 + (k * 7) % 0x5F);
        for (std::size_t k = 0; k < len; ++k)
            if (body[k] == '"' || body[k] == '\\')
                body[k] = 'q';
        // A stopping byte just past the end must not be seen.
        std::string padded = body + '"';
        EXPECT_EQ(run<S>(padded.data(), len), len) << len;
        EXPECT_EQ(run_words<S>(padded.data(), len), len) << len;
        for (std::size_t at = 0; at < len; ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string s = body;
                s[at] = static_cast<char>(b);
                const std::size_t want = reference<S>(s);
                ASSERT_EQ(run<S>(s.data(), s.size()), want) << len << " " << at << " " << b;
                ASSERT_EQ(run_words<S>(s.data(), s.size()), want) << len << " " << at << " " << b;
                // Another stopping byte later in the same step does not hide the first.
                if (at + 1 < len) {
                    s[at + 1 + (at * 5) % (len - at - 1)] = '\x01';
                    const std::size_t first = reference<S>(s);
                    ASSERT_EQ(run<S>(s.data(), s.size()), first) << len << " " << at << " " << b;
                    ASSERT_EQ(run_words<S>(s.data(), s.size()), first)
                        << len << " " << at << " " << b;
                }
            }
        }
    }
}

TEST(JsonScanTest, ReaderRunsStopAtTheFirstByteNeedingAttention) {
    check_every_byte_at_every_offset<Stop::NotPlainAscii>();
}

TEST(JsonScanTest, WriterRunsStopAtTheFirstByteNeedingEscape) {
    check_every_byte_at_every_offset<Stop::NeedsEscape>();
}

}  // namespace
}  // namespace node::core::json::scan
