#pragma once
// Percent-encoding of one URL path segment, for names that go into upload URLs.

#include <string>
#include <string_view>

namespace node::core {

// Each byte of `text` that is an ASCII letter, a digit, "-", ".", "_" or "~" is kept; every other
// byte, "/" and "%" included, becomes "%" and two uppercase hexadecimal digits. The result can
// therefore never add a path level or a query to the URL it is put in.
std::string encode_path_segment(std::string_view text);

}  // namespace node::core
