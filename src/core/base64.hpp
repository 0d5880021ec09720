#pragma once
// Strict Base64 (RFC 4648). Decoding takes the text exactly as given: no white space is skipped, no
// prefix is removed, the closing "=" characters must be exactly the ones the length calls for, and
// the unused low bits of the last character must be zero, so every byte sequence has one encoding.

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace node::core {

// Standard alphabet ("+" and "/") with "=" padding.
std::string encode_base64(std::string_view bytes);

// Standard alphabet with the padding required. Errors name the offending character and its offset,
// a length that no encoding has, or the wrong closing "=".
Result<std::string> decode_base64(std::string_view text);

// URL-safe alphabet ("-" and "_"). The unpadded form refuses any "="; the padded form requires the
// canonical padding.
Result<std::string> decode_base64_url_unpadded(std::string_view text);
Result<std::string> decode_base64_url_padded(std::string_view text);

// URL-safe alphabet as tokens carry it: first without padding, then, when that fails, with it. The
// error is the padded attempt's when the text holds a "=", else the unpadded attempt's.
Result<std::string> decode_base64_url(std::string_view text);

}  // namespace node::core
