/*
 * Builds the segment byte by byte, copying the unreserved bytes and expanding the others to three
 * characters.
 */
#include "core/path_segment.hpp"

#include <cstdint>

namespace node::core {
namespace {

bool is_unreserved(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~';
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed, and a negative value would index outside hex; as unsigned,
        // 0xC3 gives hex[12] and hex[3], so "%C3".
        const auto b = static_cast<std::uint8_t>(c);
        if (is_unreserved(b)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

}  // namespace node::core
