#pragma once
// The node's ends of a child's pipes. An output pipe is read whole, by line or by chunk; an input
// pipe is written and closed. Bytes are bytes: decoding (lossy UTF-8 and the like) is the caller's.

#include "core/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace node::proc {

class OutputPipe {
public:
    // Takes ownership of `fd` (the read end of a pipe).
    OutputPipe(const boost::asio::any_io_executor& executor, int fd);
    OutputPipe(OutputPipe&&) noexcept;
    OutputPipe& operator=(OutputPipe&&) noexcept;
    ~OutputPipe();

    // Up to buffer.size() bytes as soon as some are there; 0 at the end of the stream.
    boost::asio::awaitable<core::Result<std::size_t>> read_some(std::span<char> buffer);
    // The next line without its "\n" (or "\r\n"); a last line without a line end is returned as
    // it is; none at the end of the stream.
    boost::asio::awaitable<core::Result<std::optional<std::string>>> read_line();
    // Everything up to the end of the stream.
    boost::asio::awaitable<core::Result<std::string>> read_to_end();

    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class InputPipe {
public:
    // Takes ownership of `fd` (the write end of a pipe).
    InputPipe(const boost::asio::any_io_executor& executor, int fd);
    InputPipe(InputPipe&&) noexcept;
    InputPipe& operator=(InputPipe&&) noexcept;
    ~InputPipe();

    // Writes all of `bytes`; fails (for example "Broken pipe") when the child closed its end.
    boost::asio::awaitable<core::Status> write_all(std::string_view bytes);
    // The child then reads end of stream.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace node::proc
