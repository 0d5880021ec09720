#include "vistrel_supervisor/detail/line_reader.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/text.hpp"

namespace node::vistrel_supervisor {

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
    if (!core::is_valid_utf8(std::string_view(carry_).substr(0, cut)))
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

boost::asio::awaitable<core::Result<std::optional<OutputLine>>> LineReader::next() {
    OutputLine line;
    Utf8Tracker utf8;
    bool started = false;
    // A carriage return belongs to the line break only when a line feed follows it; the last
    // line of a stream, which ends without one, keeps it.
    auto finish = [&](bool line_feed) {
        line.valid_utf8 = utf8.finish();
        if (line.cut)
            line.text.resize(drop_partial_character(line.text).size());
        else if (line_feed && !line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        return std::optional<OutputLine>(std::move(line));
    };
    for (;;) {
        if (pos_ == len_) {
            if (eof_) {
                if (!started)
                    co_return std::optional<OutputLine>();
                co_return finish(false);
            }
            auto n = co_await pipe_.read_some(std::span<char>(buffer_));
            if (!n.ok())
                co_return std::move(n).error();
            pos_ = 0;
            len_ = *n;
            if (len_ == 0)
                eof_ = true;
            continue;
        }
        started = true;
        const char* begin = buffer_.data() + pos_;
        const char* end = buffer_.data() + len_;
        const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
        const char* stop = feed != nullptr ? feed : end;
        const std::string_view piece(begin, static_cast<std::size_t>(stop - begin));
        utf8.feed(piece);
        const std::size_t room = cap_ - std::min(cap_, line.text.size());
        line.text.append(piece.substr(0, room));
        if (piece.size() > room)
            line.cut = true;
        pos_ = static_cast<std::size_t>(stop - buffer_.data());
        if (feed != nullptr) {
            ++pos_;
            co_return finish(true);
        }
    }
}

}  // namespace node::vistrel_supervisor
