#include "core/utf8_tracker.hpp"

#include <cstddef>

#include "core/text.hpp"

namespace node::core {

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length a lead byte announces; 0 for a byte that cannot lead a sequence.
std::size_t sequence_length(unsigned char c) {
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Where an unfinished sequence at the end of `bytes` begins; `bytes.size()` when none is open.
std::size_t open_sequence_start(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if (is_continuation(c))
            continue;
        const std::size_t want = sequence_length(c);
        return want > back ? n - back : n;
    }
    return n;
}

}  // namespace

void Utf8Tracker::feed(std::string_view bytes) {
    if (!valid_ || bytes.empty())
        return;
    carry_.append(bytes);
    const std::size_t cut = open_sequence_start(carry_);
    if (!is_valid_utf8(std::string_view(carry_).substr(0, cut)))
        valid_ = false;
    carry_.erase(0, cut);
}

bool Utf8Tracker::finish() {
    const bool whole = valid_ && carry_.empty();
    carry_.clear();
    valid_ = true;
    return whole;
}

std::string_view drop_partial_character(std::string_view text) {
    return text.substr(0, open_sequence_start(text));
}

std::string_view drop_leading_partial_character(std::string_view text) {
    std::size_t skip = 0;
    while (skip < 3 && skip < text.size() &&
           is_continuation(static_cast<unsigned char>(text[skip])))
        ++skip;
    return text.substr(skip);
}

}  // namespace node::core
