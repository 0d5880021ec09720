#include "core/text.hpp"

#include <cstdint>

namespace node::core {
namespace {

// One step of UTF-8 decoding at `pos`. A well-formed sequence gives its scalar value and length;
// an ill-formed one gives ok = false and the length of its maximal subpart (at least one byte): the
// longest prefix that could still have begun a well-formed sequence.
struct Decoded {
    char32_t value;
    std::size_t length;
    bool ok;
};

Decoded decode_at(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80)
        return {lead, 1, true};

    std::size_t width = 0;
    char32_t value = 0;
    // The allowed range of the second byte excludes overlong forms, surrogates and values above
    // U+10FFFF; later continuation bytes are always 0x80..0xBF.
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            second_low = 0xA0;
        if (lead == 0xED)
            second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            second_low = 0x90;
        if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        return {0, 1, false};
    }

    for (std::size_t k = 1; k < width; ++k) {
        if (pos + k >= s.size())
            return {0, k, false};
        const std::uint8_t b = byte(pos + k);
        const std::uint8_t low = k == 1 ? second_low : 0x80;
        const std::uint8_t high = k == 1 ? second_high : 0xBF;
        if (b < low || b > high)
            return {0, k, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, width, true};
}

// The start of the last character of s[0, end), or end itself when the bytes before `end` do not
// end in a well-formed sequence.
std::size_t last_char_start(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    // A sequence is at most four bytes long: step back over at most three continuation bytes.
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    const Decoded d = decode_at(s, start);
    if (d.ok && start + d.length == end)
        return start;
    return end;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (!d.ok)
            return false;
        pos += d.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Copy a run of well-formed characters in one go.
        std::size_t run_end = pos;
        Decoded d{};
        while (run_end < bytes.size()) {
            d = decode_at(bytes, run_end);
            if (!d.ok)
                break;
            run_end += d.length;
        }
        out.append(bytes.substr(pos, run_end - pos));
        if (run_end == bytes.size())
            break;
        out.append(replacement_character);
        pos = run_end + d.length;
    }
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        if (!d.ok || !is_unicode_whitespace(d.value))
            break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = last_char_start(text, end);
        if (start == end)
            break;
        if (!is_unicode_whitespace(decode_at(text, start).value))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<char> percent_escape_at(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size())
        return std::nullopt;
    const int hi = hex_digit_value(text[at + 1]);
    const int lo = hex_digit_value(text[at + 2]);
    if (hi < 0 || lo < 0)
        return std::nullopt;
    return static_cast<char>(hi * 16 + lo);
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const std::optional<char> byte = percent_escape_at(text, i);
        if (!byte)
            return std::nullopt;
        out += *byte;
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, LeadingPlus plus,
                                           std::uint64_t max) {
    if (plus == LeadingPlus::allowed && text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (digit > max || value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
        const Decoded d = decode_at(text, pos);
        pos += d.ok ? d.length : 1;
    }
    return text.substr(0, pos);
}

}  // namespace node::core
