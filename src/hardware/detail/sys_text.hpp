#pragma once
// Reading the small text files of "/proc" and "/sys", and the number forms found in them and in
// the output of system tools. Every helper answers "nothing" instead of failing: a probe that
// cannot read a value leaves it out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::hardware {

// The whole file as text; none when it cannot be read or is not valid UTF-8. Files under "/proc"
// report a size of 0, so the file is read to its end rather than by its size.
std::optional<std::string> read_text(const std::filesystem::path& path);

// The lines of `text`, split at line feeds with a carriage return before the line feed removed. A
// final line feed ends the last line and does not start another; an empty text has no lines.
std::vector<std::string_view> text_lines(std::string_view text);

// The pieces of `text` between runs of ASCII white space.
std::vector<std::string_view> whitespace_fields(std::string_view text);

// An unsigned decimal number: digits only, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// `parse_unsigned` times `unit`; none as well when the product does not fit in 64 bits.
std::optional<std::uint64_t> parse_scaled(std::string_view text, std::uint64_t unit);

// A decimal floating-point number ("57", "-3.5", "+.5", "1e3"). Not-a-number and the infinities
// count as no number: such a value could not be written into a relay message as a number.
std::optional<double> parse_float(std::string_view text);

}  // namespace node::hardware
