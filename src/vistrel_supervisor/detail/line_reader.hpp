#pragma once
// Reading an executor's output stream line by line with bounded memory. The executor is a program
// outside this system: it may print without line breaks or print bytes that are no text. A line
// is therefore kept up to a cap and the rest of it, up to its line break, is read and dropped;
// whether the whole line was well-formed UTF-8 is still judged over every byte of it, so that a
// bad byte beyond the cap is not missed.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/utf8_tracker.hpp"
#include "proc/pipe.hpp"

namespace node::vistrel_supervisor {

// The longest line kept of either stream, in bytes.
inline constexpr std::size_t line_cap = 64 * 1024;
// The size of each reader's buffer.
inline constexpr std::size_t read_buffer_size = 8192;

using core::drop_partial_character;
using core::Utf8Tracker;

struct OutputLine {
    // The line without its line feed and a carriage return just before that; at most the cap in
    // bytes, never ending inside a character when cut.
    std::string text;
    // The whole line, beyond the cap too, was well-formed UTF-8.
    bool valid_utf8 = true;
    // The line was longer than the cap.
    bool cut = false;
};

class LineReader {
public:
    LineReader(proc::OutputPipe& pipe, std::size_t cap) : pipe_(pipe), cap_(cap) {}

    // The next line; none at the end of the stream. A last line without a line feed counts.
    boost::asio::awaitable<core::Result<std::optional<OutputLine>>> next();

private:
    proc::OutputPipe& pipe_;
    std::size_t cap_;
    std::array<char, read_buffer_size> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

}  // namespace node::vistrel_supervisor
