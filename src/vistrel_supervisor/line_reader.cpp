/*
 * Splits a pipe's byte stream into lines of bounded length. Each call collects pieces from the
 * buffer, refilling it from the pipe, until a line feed or the end of the stream. The buffer
 * position and the end flag outlast a call, so bytes read beyond one line start the next.
 */
#include "vistrel_supervisor/detail/line_reader.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/text.hpp"

namespace node::vistrel_supervisor {

boost::asio::awaitable<core::Result<std::optional<OutputLine>>> LineReader::next() {
    OutputLine line;
    Utf8Tracker utf8;
    bool started = false;
    // A carriage return belongs to the line break only when a line feed follows it; the last
    // line of a stream, which ends without one, keeps it.
    auto finish = [&](bool line_feed) {
        line.valid_utf8 = utf8.finish();
        // The cap may fall inside a multi-byte character, whose kept bytes are dropped here. A
        // carriage return ending a cut text is content and stays.
        if (line.cut)
            line.text.resize(drop_partial_character(line.text).size());
        else if (line_feed && !line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        return std::optional<OutputLine>(std::move(line));
    };
    for (;;) {
        if (pos_ == len_) {
            if (eof_) {
                // "a\n" therefore yields one line and "a\nb" two, with no extra empty line at the
                // end.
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
        // With a cap of 10, 8 bytes kept and a piece of 5, room is 2: two bytes are added and the
        // line is marked as cut.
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
