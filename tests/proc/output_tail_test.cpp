// The end of an output stream kept within its limit, however the stream is cut into pieces.

#include "proc/output_tail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace node::proc {
namespace {

TEST(OutputTail, KeepsTheLastBytesOfAnyPieces) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string bytes;
        bool cut;
    };
    // All rows share a limit of 8 bytes, and `cut` turns true once a byte has been dropped:
    // "abcdefgh" fills the limit exactly and stays uncut, while the following "i" pushes out "a".
    // In the row that passes twice the limit, 21 bytes arrive in pieces of 7, and the last 8,
    // "defghijk", span the second and third piece.
    const Case cases[] = {
        {"nothing", {}, "", false},
        {"less than the limit", {"ab", "cd"}, "abcd", false},
        {"exactly the limit", {"abc", "def", "gh"}, "abcdefgh", false},
        {"one byte over", {"abcdefgh", "i"}, "bcdefghi", true},
        {"a piece longer than the limit", {"xy", "0123456789"}, "23456789", true},
        {"a piece of the limit after others", {"xy", "01234567"}, "01234567", true},
        {"many small pieces",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
          "s"},
         "lmnopqrs",
         true},
        {"pieces that pass twice the limit", {"0123456", "789abcd", "efghijk"}, "defghijk", true},
        {"empty pieces change nothing", {"abc", "", ""}, "abc", false},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh tail, since kept bytes and the cut flag would carry over.
        OutputTail tail(8);
        for (const auto& piece : c.pieces)
            tail.append(piece);
        EXPECT_EQ(tail.bytes(), c.bytes) << c.what;
        EXPECT_EQ(tail.cut(), c.cut) << c.what;
    }
}

}  // namespace
}  // namespace node::proc
