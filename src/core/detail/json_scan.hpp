#pragma once
// Byte-run scanning shared by the JSON reader and writer: how many leading bytes of a text need no
// attention, found sixteen bytes at a time with SSE2 where the target has it and eight at a time
// with word arithmetic elsewhere, instead of one byte at a time. Long strings (an inline image is
// hundreds of KiB of Base64) spend nearly all their time here.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace node::core::json::scan {

// Which bytes end a run.
enum class Stop : std::uint8_t {
    // The reader's plain string bytes end at the quote, the backslash, a control character or a
    // byte of a multi-byte sequence (which it validates).
    NotPlainAscii,
    // The writer's unescaped bytes end at the quote, the backslash or a control character.
    NeedsEscape,
};

template <Stop S>
constexpr bool stops(unsigned char c) {
    if (c < 0x20 || c == '"' || c == '\\')
        return true;
    return S == Stop::NotPlainAscii && c >= 0x80;
}

namespace detail {

template <Stop S>
inline constexpr auto stop_table = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = stops<S>(static_cast<unsigned char>(c));
    return t;
}();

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

template <Stop S>
std::uint64_t flags(std::uint64_t w) {
    std::uint64_t m = bytes_below_space(w) | bytes_equal(w, '"') | bytes_equal(w, '\\');
    if constexpr (S == Stop::NotPlainAscii)
        m |= w & highs;
    return m;
}

// Index of the first flagged byte of a non-zero mask, in text order.
inline std::size_t first_flagged(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

}  // namespace detail

// The run length found eight bytes at a time (any target).
template <Stop S>
std::size_t run_words(const char* p, std::size_t n) {
    using namespace detail;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        std::uint64_t a = flags<S>(load(p + i));
        std::uint64_t b = flags<S>(load(p + i + 8));
        if ((a | b) != 0)
            return i + (a != 0 ? first_flagged(a) : 8 + first_flagged(b));
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a = flags<S>(load(p + i));
        if (a != 0)
            return i + first_flagged(a);
    }
    // The last few bytes (short strings, most keys, end here) one at a time, by table.
    const auto& stop = stop_table<S>;
    while (i < n && !stop[static_cast<unsigned char>(p[i])])
        ++i;
    return i;
}

// The number of leading bytes of p[0, n) that do not stop a run.
template <Stop S>
std::size_t run(const char* p, std::size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    auto mask = [&](const char* at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        if constexpr (S == Stop::NotPlainAscii)
            // Signed compare: bytes from 0x80 up are negative, so this also flags them.
            m = _mm_or_si128(m, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        else
            m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
        return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        unsigned a = mask(p + i);
        unsigned b = mask(p + i + 16);
        if ((a | b) != 0)
            return i + static_cast<std::size_t>(a != 0 ? std::countr_zero(a)
                                                       : 16 + std::countr_zero(b));
    }
    for (; i + 16 <= n; i += 16) {
        unsigned a = mask(p + i);
        if (a != 0)
            return i + static_cast<std::size_t>(std::countr_zero(a));
    }
    return i + run_words<S>(p + i, n - i);
#else
    return run_words<S>(p, n);
#endif
}

// Leading bytes of p[0, n) a string literal holds as they are: printable ASCII other than the
// quote and the backslash.
inline std::size_t plain_ascii(const char* p, std::size_t n) {
    return run<Stop::NotPlainAscii>(p, n);
}

// Leading bytes of p[0, n) the writer copies unescaped: everything but control characters, the
// quote and the backslash.
inline std::size_t needs_no_escape(const char* p, std::size_t n) {
    return run<Stop::NeedsEscape>(p, n);
}

}  // namespace node::core::json::scan
