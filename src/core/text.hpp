#pragma once
// Text helpers for bytes that arrive from outside (child process output, files, host names): lossy
// UTF-8 decoding, trimming of Unicode white space, cutting a text to a number of characters, and
// the small escape and number forms such texts carry. A "character" here is one Unicode scalar
// value; a cut never splits one.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace node::core {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal subpart of an ill-formed sequence by one U+FFFD,
// the substitution the Unicode standard recommends; well-formed input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// `text` without the Unicode white space at both ends. Bytes that are not well-formed UTF-8 are
// never white space, so trimming stops at them.
std::string_view trim(std::string_view text);

// True when `text` is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

// The value of an ASCII hexadecimal digit of either case; -1 for any other byte.
int hex_digit_value(char c);

// The byte that the escape "%XX" starting at `at` (a "%") stands for, its two hexadecimal digits
// of either case; none when two such digits do not follow.
std::optional<char> percent_escape_at(std::string_view text, std::size_t at);

// `text` with each "%XX" escape replaced by the byte it stands for; none when a "%" does not start
// such an escape. Nothing else is decoded ("+" stays itself), and a decoded byte may be any byte.
std::optional<std::string> percent_decode(std::string_view text);

// Whether an unsigned decimal number may start with one "+".
enum class LeadingPlus { refused, allowed };

// An unsigned decimal number: ASCII digits and nothing else, after one "+" where `plus` allows it;
// none when there is no digit or the value is above `max`. A number of any length is read, so
// leading zeros never make it too long.
std::optional<std::uint64_t> parse_decimal(
    std::string_view text, LeadingPlus plus,
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// Appends the UTF-8 form of the scalar value `cp` (at most U+10FFFF, no surrogate) to `out`.
void append_utf8(std::string& out, char32_t cp);

// The first `max_chars` characters of `text` (all of it when it is shorter). Meant for decoded
// text; a byte that does not start a well-formed sequence counts as one character of its own.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace node::core
