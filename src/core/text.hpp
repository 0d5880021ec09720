#pragma once
// Text helpers for bytes that arrive from outside (child process output, files, host names): lossy
// UTF-8 decoding, trimming of Unicode white space, and cutting a text to a number of characters.
// A "character" here is one Unicode scalar value; a cut never splits one.

#include <cstddef>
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

// Appends the UTF-8 form of the scalar value `cp` (at most U+10FFFF, no surrogate) to `out`.
void append_utf8(std::string& out, char32_t cp);

// The first `max_chars` characters of `text` (all of it when it is shorter). Meant for decoded
// text; a byte that does not start a well-formed sequence counts as one character of its own.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace node::core
