#include "linux_startup/detail/status_file.hpp"

#include "core/text.hpp"

#include <limits>
#include <vector>

namespace node::linux_startup {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> split_whitespace(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i]))
            ++i;
        // Trailing blanks leave `start` at the end of the line, and no empty piece is added for
        // them.
        if (i > start)
            pieces.push_back(line.substr(start, i - start));
    }
    return pieces;
}

// The first line of `text` that begins with `prefix`, whole.
std::optional<std::string_view> first_line_with(std::string_view text, std::string_view prefix) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        if (line.starts_with(prefix))
            return line;
        if (end == text.size())
            break;
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto value = core::parse_decimal(text, core::LeadingPlus::allowed,
                                           std::numeric_limits<std::uint32_t>::max());
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> effective_uid_from_status(std::string_view status) {
    const auto line = first_line_with(status, "Uid:");
    if (!line)
        return std::nullopt;
    const auto pieces = split_whitespace(*line);
    if (pieces.size() < 3)
        return std::nullopt;
    // For "Uid: 1000 0 0 0" the pieces are "Uid:", "1000", "0" and so on; piece 2 gives 0, the
    // effective id, though the real one is 1000.
    return parse_u32(pieces[2]);
}

std::optional<std::string> process_name_from_status(std::string_view status) {
    const auto line = first_line_with(status, "Name:");
    if (!line)
        return std::nullopt;
    const auto pieces = split_whitespace(*line);
    if (pieces.size() < 2)
        return std::nullopt;
    return std::string(pieces[1]);
}

}  // namespace node::linux_startup
