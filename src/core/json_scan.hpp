#pragma once
// Byte-run scanning shared by the JSON reader and writer: how many leading bytes of a text need no
// attention, found eight bytes at a time with word arithmetic instead of one byte at a time.
// Long strings (an inline image is hundreds of KiB of Base64) spend nearly all their time here.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace node::core::json::scan {

inline constexpr std::uint64_t ones = 0x0101010101010101ull;
inline constexpr std::uint64_t highs = 0x8080808080808080ull;
inline constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7Full;

// High bit of each byte of w that equals b; exact per byte (no carries cross bytes).
inline std::uint64_t bytes_equal(std::uint64_t w, unsigned char b) {
    std::uint64_t x = w ^ (ones * b);
    return ~(((x & lows) + lows) | x) & highs;
}

// High bit of each byte of w below 0x20 (a control character); exact per byte.
inline std::uint64_t bytes_below_space(std::uint64_t w) {
    return ~(((w & lows) + ones * (0x80 - 0x20)) | w) & highs;
}

inline std::uint64_t load(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Index of the first flagged byte of a non-zero mask, in text order.
inline std::size_t first_flagged(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

template <typename Flags, typename Stop>
std::size_t run(const char* p, std::size_t n, Flags flags, Stop stop) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        std::uint64_t a = flags(load(p + i));
        std::uint64_t b = flags(load(p + i + 8));
        if ((a | b) != 0) return i + (a != 0 ? first_flagged(a) : 8 + first_flagged(b));
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a = flags(load(p + i));
        if (a != 0) return i + first_flagged(a);
    }
    while (i < n && !stop(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

// Leading bytes of p[0, n) a string literal holds as they are: printable ASCII other than the
// quote and the backslash. The reader stops at anything else (end, escape, control character, or
// the start of a multi-byte sequence to validate).
inline std::size_t plain_ascii(const char* p, std::size_t n) {
    return run(
        p, n,
        [](std::uint64_t w) {
            return (w & highs) | bytes_below_space(w) | bytes_equal(w, '"') | bytes_equal(w, '\\');
        },
        [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; });
}

// Leading bytes of p[0, n) the writer copies unescaped: everything but control characters, the
// quote and the backslash.
inline std::size_t needs_no_escape(const char* p, std::size_t n) {
    return run(
        p, n,
        [](std::uint64_t w) {
            return bytes_below_space(w) | bytes_equal(w, '"') | bytes_equal(w, '\\');
        },
        [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

}  // namespace node::core::json::scan
