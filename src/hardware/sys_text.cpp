#include "hardware/detail/sys_text.hpp"

#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace node::hardware {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = core::read_whole_file(path);
    if (!text || !core::is_valid_utf8(*text))
        return std::nullopt;
    return std::move(text).value();
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final newline adds no empty line, while blank lines inside the text are kept: "a", a blank
    // line and "b" give three lines.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> whitespace_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i]))
            ++i;
        if (i > start)
            fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    return core::parse_decimal(text, core::LeadingPlus::allowed);
}

std::optional<std::uint64_t> parse_scaled(std::string_view text, std::uint64_t unit) {
    auto value = parse_unsigned(text);
    if (!value)
        return std::nullopt;
    // Dividing the maximum finds an overflow before the product could wrap. A unit of 0 skips the
    // division and gives 0.
    if (unit != 0 && *value > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::nullopt;
    return *value * unit;
}

std::optional<double> parse_float(std::string_view text) {
    // from_chars takes a leading "-" but not a leading "+"; a sign after the "+" is not a number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts "inf" and "nan", which isfinite refuses. Stopping early, as at the "%" of
    // "12%", is refused as well.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace node::hardware
