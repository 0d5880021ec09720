#pragma once
// Masking of secrets (tokens, credentials) in texts that are logged or shown. A service or a
// program that echoes a secret back may write it escaped in whatever way its own output format
// escapes text, so a secret is recognised in every spelling such an echo takes, not only as
// written. Masking has to run on the whole text before it is cut: a cut first could leave the part
// of a secret before the cut where the masking no longer sees the whole secret.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace node::core {

// What stands in a text where a secret was.
inline constexpr std::string_view secret_mark = "[redacted]";

// `text` with every span that spells one of `secrets` replaced by "[redacted]". Secrets are taken
// one after the other, in the order given, each on the result of the previous one; within one
// secret, spans are found left to right without overlap. Empty secrets mask nothing.
//
// A span spells a secret when it reads as the secret's bytes in any mix of:
// - the bytes themselves;
// - JSON escapes: "\/", "\\", "\"", "\b", "\f", "\n", "\r", "\t" and "\uXXXX" (hexadecimal digits
//   of either case; a character beyond U+FFFF as its pair of surrogate escapes);
// - percent-encoding: "%XX" for one byte (either case), "+" for a space;
// - HTML character references: decimal "&#47;" and hexadecimal "&#x2f;" or "&#X2F;" (the final
//   ";" may be left out, at most seven digits), and the named references of the ASCII characters
//   ("&sol;", "&amp;", "&quot;", ...) and of the no-break space, always with their ";".
// The work is linear in the text's length for each secret (times the secret's length when the
// text repeats the secret's beginning over and over).
std::string mask_secrets(std::string_view text, std::span<const std::string_view> secrets);
std::string mask_secrets(std::string_view text, std::initializer_list<std::string_view> secrets);

// `value` with every string in it masked as above, the keys of its objects included (two keys that
// become the same keep the later one's value). For generic values that are passed on as they came:
// any string in them may be an echo.
json::Value mask_json_secrets(const json::Value& value, std::span<const std::string_view> secrets);

// The most bytes of text that can spell a secret of `secret_bytes` bytes, for readers that keep
// only a part of a text and must keep enough for any spelling to be masked whole.
std::size_t longest_spelling(std::size_t secret_bytes);

}  // namespace node::core
