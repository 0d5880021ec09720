#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace node::core {
namespace {

using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";

struct LossyCase {
    std::string input;
    std::string expected;
};

// Each maximal subpart of an ill-formed sequence becomes exactly one U+FFFD; well-formed text is
// kept byte for byte.
TEST(TextTest, LossyDecodingReplacesEachMaximalSubpart) {
    const LossyCase cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\x80\x80", fffd + fffd},                        // lone continuation bytes
        {"\xC0\xAF", fffd + fffd},                        // overlong lead C0 is never valid
        {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong three-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate U+D800
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xF5\x80", fffd + fffd},                        // lead byte out of range
        {"\xE2\x82", fffd},                               // truncated three-byte sequence
        {"\xF0\x9F\x98", fffd},                           // truncated four-byte sequence
        {"\xE2\x82"
         "A",
         fffd + "A"},                                             // subpart ends before the ASCII
        {"\xF0\x9F\x98\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},      // subpart then a whole character
        {"\xC3", fffd},                                           // cut at the end of the input
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",  // the standard's own example
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        {"nul\0byte"s, "nul\0byte"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << "input size " << c.input.size();
        EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.input)));
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

struct TrimCase {
    std::string input;
    std::string expected;
};

// Trimming removes every White_Space character at both ends, ASCII or not, and nothing inside.
TEST(TextTest, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    const TrimCase cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n value \n", "value"},
        {"\v\fx\x0B", "x"},
        {"\xC2\xA0no-break\xC2\xA0", "no-break"},                      // U+00A0
        {"\xE3\x80\x80ideographic\xE3\x80\x80", "ideographic"},        // U+3000
        {"\xE2\x80\x83\xE2\x80\xA8line sep\xE2\x80\xA9", "line sep"},  // U+2003, U+2028, U+2029
        {"\xC2\x85next line\xE1\x9A\x80", "next line"},                // U+0085, U+1680
        {"\xE2\x80\xAF\xE2\x81\x9Fnarrow", "narrow"},                  // U+202F, U+205F
        {"inner  space", "inner  space"},
        {"\xE2\x80\x8Bzero width\xE2\x80\x8B",
         "\xE2\x80\x8Bzero width\xE2\x80\x8B"},    // U+200B is not
        {"\xEF\xBB\xBF bom", "\xEF\xBB\xBF bom"},  // U+FEFF is not white space
        {" \xFF ", "\xFF"},                        // an invalid byte stops trimming
        {" \x80\x80\x80\xE3\x80\x80", "\x80\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.expected) << '"' << c.input << '"';
        EXPECT_EQ(is_blank(c.input), c.expected.empty()) << '"' << c.input << '"';
    }
}

struct TruncateCase {
    std::string input;
    std::size_t max;
    std::string expected;
};

// A cut keeps whole characters only: the limit counts scalar values, never bytes.
TEST(TextTest, TruncateCountsCharactersNotBytes) {
    const TruncateCase cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"abcdef", 4, "abcd"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"a\xF0\x9F\x98\x80"
         "b",
         2, "a\xF0\x9F\x98\x80"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
        {"\xFF\xFE"
         "ab",
         3,
         "\xFF\xFE"
         "a"},  // stray bytes count one each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_chars(c.input, c.max), c.expected) << '"' << c.input << "\" " << c.max;
    }
}

// A 2000-character cut of a long multi-byte text ends on a character boundary.
TEST(TextTest, TruncateLongMultiByteTextStaysWellFormed) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "\xE2\x82\xAC";
    const std::string_view cut = truncate_chars(text, 2000);
    EXPECT_EQ(cut.size(), 6000u);
    EXPECT_TRUE(is_valid_utf8(cut));
}

struct PercentCase {
    std::string input;
    std::optional<std::string> expected;
};

// Escapes take two hexadecimal digits of either case and may stand for any byte; a "%" without
// two digits after it refuses the whole text.
TEST(TextTest, PercentDecodingTakesTwoDigitsOfEitherCase) {
    const PercentCase cases[] = {
        {"", ""},
        {"plain/path+name", "plain/path+name"},
        {"a%20b", "a b"},
        {"%2f%2F", "//"},
        {"%e2%82%AC", "\xE2\x82\xAC"},
        {"%00", "\0"s},
        {"%FF", "\xFF"},
        {"%2541", "%41"},  // decoded once, never twice
        {"%", std::nullopt},
        {"a%2", std::nullopt},
        {"%g0", std::nullopt},
        {"%0g", std::nullopt},
        {"ok%", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

struct DecimalCase {
    std::string_view input;
    LeadingPlus plus;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
};

// The forms of the number itself are in the hardware readers' table; these are the choices a
// caller makes. A value above the maximum is no value however many digits it has, while leading
// zeros never make a number too large.
TEST(TextTest, DecimalParsingKeepsTheCallersMaximumAndSign) {
    constexpr auto any = std::numeric_limits<std::uint64_t>::max();
    constexpr LeadingPlus plus = LeadingPlus::allowed;
    constexpr LeadingPlus no_plus = LeadingPlus::refused;
    const DecimalCase cases[] = {
        {"65535", no_plus, 65535, 65535},
        {"65536", no_plus, 65535, std::nullopt},
        {"0000000000000000000000080", no_plus, 65535, 80},
        {"99999999999999999999999", no_plus, 65535, std::nullopt},
        {"4294967295", plus, 4294967295u, 4294967295u},
        {"+4294967296", plus, 4294967295u, std::nullopt},
        {"7", no_plus, 5, std::nullopt},
        {"0", no_plus, 0, 0},
        {"+7", plus, any, 7},
        {"+7", no_plus, any, std::nullopt},
        {"+-7", plus, any, std::nullopt},
        {"\xD9\xA3", plus, any, std::nullopt},  // a digit of another script
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal(c.input, c.plus, c.max), c.expected) << c.input << " max " << c.max;
    }
}

}  // namespace
}  // namespace node::core
