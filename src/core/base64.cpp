/*
 * Converts between bytes and Base64 text, strictly enough that each decoder accepts just one
 * spelling of a given byte string at a given padding. The public decoders share one routine and
 * differ in the lookup table and padding rule they pass to it. That routine checks characters,
 * length and padding before it produces output, and the leftover bits after it. Errors name the
 * offending character and offset where there is one.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace node::core {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Real table values run from 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t invalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_table(std::string_view alphabet) {
    DecodeTable table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr DecodeTable standard_table = make_table(standard_alphabet);
constexpr DecodeTable url_table = make_table(url_alphabet);

// Space, control and non-ASCII bytes are shown in hex, so a space reads as "byte 0x20" and the
// message stays printable ASCII.
std::string describe_character(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x21 && b <= 0x7E)
        return std::string("character '") + c + "'";
    static constexpr char hex[] = "0123456789abcdef";
    return std::string("byte 0x") + hex[b >> 4] + hex[b & 0x0F];
}

Error bad_character(std::string_view text, std::size_t offset) {
    return Error("invalid Base64 " + describe_character(text[offset]) + " at offset " +
                 std::to_string(offset));
}

enum class Padding { required, forbidden };

// When padding is forbidden, "=" stays in the body and is refused as a character outside the
// alphabet.
Result<std::string> decode(std::string_view text, const DecodeTable& table, Padding padding) {
    // The characters before any closing "=" run carry the data.
    std::size_t body = text.size();
    if (padding == Padding::required) {
        while (body > 0 && text[body - 1] == '=')
            --body;
    }
    for (std::size_t i = 0; i < body; ++i) {
        if (table[static_cast<std::uint8_t>(text[i])] == invalid)
            return bad_character(text, i);
    }
    // One character alone cannot carry a whole byte.
    if (body % 4 == 1) {
        return Error("invalid Base64 length: " + std::to_string(body) +
                     " characters cannot encode whole bytes");
    }
    if (padding == Padding::required) {
        // Six characters need 2 signs and eight need 0; the outer remainder turns 4 into 0.
        const std::size_t expected = (4 - body % 4) % 4;
        const std::size_t found = text.size() - body;
        if (found != expected) {
            return Error("invalid Base64 padding: expected " + std::to_string(expected) +
                         " closing '=' but found " + std::to_string(found));
        }
    }

    std::string out;
    out.reserve(body / 4 * 3 + 2);
    // At most 12 bits are pending at once, and older bits shifted off the top were already
    // emitted. For "QQ==", 16 and 16 give 1040; shifting out the low 4 bits leaves 65, the byte
    // "A".
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body; ++i) {
        acc = (acc << 6) | table[static_cast<std::uint8_t>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Leftover low bits of the last character must be zero, or two texts would decode alike.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // "QR==" fails here at offset 1: its 17 leaves a 1 among the four spare bits.
        return Error("invalid Base64 trailing bits in the last " +
                     describe_character(text[body - 1]) + " at offset " + std::to_string(body - 1));
    }
    return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through uint8_t stops a negative char from sign-extending over its neighbours in
    // the group.
    const auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
    };
    // Written as a sum because size() - 3 would wrap around for inputs shorter than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(standard_alphabet[(v >> 18) & 63]);
        out.push_back(standard_alphabet[(v >> 12) & 63]);
        out.push_back(standard_alphabet[(v >> 6) & 63]);
        out.push_back(standard_alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte fills two characters, the second ending in four zero bits: "A" becomes "QQ==".
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out.push_back(standard_alphabet[(v >> 18) & 63]);
        out.push_back(standard_alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        // Two bytes make 16 bits, so the third character ends in two zero bits.
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(standard_alphabet[(v >> 18) & 63]);
        out.push_back(standard_alphabet[(v >> 12) & 63]);
        out.push_back(standard_alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

Result<std::string> decode_base64(std::string_view text) {
    return decode(text, standard_table, Padding::required);
}

Result<std::string> decode_base64_url_unpadded(std::string_view text) {
    return decode(text, url_table, Padding::forbidden);
}

Result<std::string> decode_base64_url_padded(std::string_view text) {
    return decode(text, url_table, Padding::required);
}

// Accepts either padding form. When both fail, an "=" in the text selects the padded error;
// otherwise the unpadded one is returned, so a caller who used no padding is not told that it is
// lacking.
Result<std::string> decode_base64_url(std::string_view text) {
    auto unpadded = decode_base64_url_unpadded(text);
    if (unpadded.ok())
        return unpadded;
    auto padded = decode_base64_url_padded(text);
    if (padded.ok() || text.find('=') != std::string_view::npos)
        return padded;
    return unpadded;
}

}  // namespace node::core
