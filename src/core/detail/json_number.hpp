#pragma once
// Number text shared by the reader, the writer and the failure texts.

#include <string>
#include <string_view>

namespace node::core::json {

// Appends a 64-bit float in the wire's float form: the shortest digits that read back to the same
// value; for decimal exponents from -5 to 15 the plain form with at least one digit after the point
// (3 -> "3.0", 0.00001 -> "0.00001"), otherwise the first digit, the remaining digits after a point
// if any, "e", the sign and the exponent (1e-6 -> "1e-6", 2.5e16 -> "2.5e+16"). NaN and the
// infinities are written as null.
void append_float(std::string& out, double d);
// The same form with the shortest digits that read back to the same 32-bit float (0.1f -> "0.1").
void append_float(std::string& out, float f);
std::string float_text(double d);

// Appends a JSON string literal: quote and backslash escaped, \b \t \n \f \r for those control
// characters, \u00xx (lowercase hex) for the other characters below U+0020, everything else as is.
void append_quoted(std::string& out, std::string_view s);

// The words of failure texts for scalar values, without building a Value.
std::string string_words(std::string_view s);  // string "a\"b"
std::string float_words(double d);             // floating point `1.5`

}  // namespace node::core::json
