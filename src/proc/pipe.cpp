/*
 * Reads and writes the node's ends of a child's pipes through asio stream descriptors. The three
 * ways of reading an output pipe share one buffer, so they can be mixed one after another without
 * losing bytes, but must not overlap. The end of the stream is reported as a value, other failures
 * as an error with the system's text. A pending operation refers to the Impl, so the pipe has to
 * outlive it.
 */
#include "proc/pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace asio = boost::asio;

namespace node::proc {

namespace {
constexpr std::size_t read_chunk = 65536;

core::Error read_error(const boost::system::error_code& ec) {
    return core::Error(ec.message());
}
}  // namespace

struct OutputPipe::Impl {
    Impl(const asio::any_io_executor& ex, int fd) : stream(ex, fd) {}
    asio::posix::stream_descriptor stream;
    // Bytes read past the last line handed out: buffer[begin, end). A line taken only moves
    // `begin`; the unread rest is moved to the front once per fill, so short lines cost the same
    // however many of them one read brought in.
    std::string buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool at_end = false;

    std::size_t unread() const { return end - begin; }
    std::string_view pending() const { return std::string_view(buffer).substr(begin, unread()); }
    // Going back to the front once all is consumed spares the next fill a move.
    void consume(std::size_t n) {
        begin += n;
        if (begin == end)
            begin = end = 0;
    }
    // The unread bytes, taken out whole.
    std::string take_pending() {
        // The buffer is usually longer than its valid part, so the slack goes first: with begin 3
        // and end 10, it is cut to 10 bytes and the last 7 are returned.
        buffer.resize(end);
        buffer.erase(0, begin);
        begin = end = 0;
        return std::exchange(buffer, std::string());
    }

    // Reads more bytes behind the unread ones: false at the end of the stream.
    asio::awaitable<core::Result<bool>> fill() {
        // A closed pipe reads as the end of the stream, not as an error.
        if (at_end || !stream.is_open())
            co_return false;
        if (begin > 0) {
            // The two ranges can overlap, which memcpy would not allow.
            std::memmove(buffer.data(), buffer.data() + begin, unread());
            end -= begin;
            begin = 0;
        }
        // Leaves at least read_chunk bytes free behind `end`. This may reallocate, so the read
        // below takes its pointer afterwards.
        if (buffer.size() - end < read_chunk)
            buffer.resize(end + read_chunk);
        auto [ec, n] =
            co_await stream.async_read_some(asio::buffer(buffer.data() + end, buffer.size() - end),
                                            asio::as_tuple(asio::use_awaitable));
        end += n;
        if (ec == asio::error::eof) {
            at_end = true;
            co_return false;
        }
        if (ec)
            co_return read_error(ec);
        co_return true;
    }
};

OutputPipe::OutputPipe(const asio::any_io_executor& executor, int fd)
    : impl_(std::make_unique<Impl>(executor, fd)) {}
// Defaulted here, not in the header, because unique_ptr needs the complete Impl to delete it.
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&&) noexcept = default;
OutputPipe::~OutputPipe() = default;

asio::awaitable<core::Result<std::size_t>> OutputPipe::read_some(std::span<char> buffer) {
    // An empty buffer also gets 0, the value that otherwise means the end of the stream.
    if (buffer.empty())
        co_return std::size_t{0};
    auto& impl = *impl_;
    // Bytes left over from read_line come first, which keeps the stream in order; they are
    // returned without waiting for more, even when they fill only part of the buffer.
    if (impl.unread() > 0) {
        std::size_t n = std::min(buffer.size(), impl.unread());
        std::memcpy(buffer.data(), impl.buffer.data() + impl.begin, n);
        impl.consume(n);
        co_return n;
    }
    if (impl.at_end || !impl.stream.is_open())
        co_return std::size_t{0};
    // Nothing is buffered at this point, so the read goes straight into the caller's memory, which
    // must stay valid until it completes.
    auto [ec, n] = co_await impl.stream.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                        asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
        impl.at_end = true;
        co_return std::size_t{0};
    }
    if (ec)
        co_return read_error(ec);
    co_return n;
}

asio::awaitable<core::Result<std::optional<std::string>>> OutputPipe::read_line() {
    auto& impl = *impl_;
    // How far into the unread bytes no line end was found.
    std::size_t searched = 0;
    for (;;) {
        // pending() is taken anew in each pass because fill can move or reallocate the buffer.
        // `searched` counts from `begin`, so it stays right after such a move.
        auto nl = impl.pending().find('\n', searched);
        if (nl != std::string_view::npos) {
            // For "ab\r\n" nl is 3 and length is 2, while 4 bytes are consumed. A lone "\n" gives
            // an empty string, which differs from the none at the end of the stream.
            std::size_t length = nl > 0 && impl.pending()[nl - 1] == '\r' ? nl - 1 : nl;
            std::string line(impl.pending().substr(0, length));
            impl.consume(nl + 1);
            co_return std::optional<std::string>(std::move(line));
        }
        searched = impl.unread();
        auto more = co_await impl.fill();
        if (!more.ok())
            co_return std::move(more).error();
        if (!*more) {
            // The rest is handed out as it stands, so a final "\r" without "\n" is kept. The next
            // call finds nothing unread and returns none.
            if (impl.unread() == 0)
                co_return std::optional<std::string>();
            co_return std::optional<std::string>(impl.take_pending());
        }
    }
}

// Starts with whatever read_line left unread, and holds the whole remainder in memory; a second
// call after the end returns an empty string.
asio::awaitable<core::Result<std::string>> OutputPipe::read_to_end() {
    auto& impl = *impl_;
    for (;;) {
        auto more = co_await impl.fill();
        if (!more.ok())
            co_return std::move(more).error();
        if (!*more)
            break;
    }
    co_return impl.take_pending();
}

// Bytes already buffered can still be read after this, since the readers look at the buffer before
// the stream.
void OutputPipe::close() {
    boost::system::error_code ignored;
    impl_->stream.close(ignored);
}

struct InputPipe::Impl {
    Impl(const asio::any_io_executor& ex, int fd) : stream(ex, fd) {}
    asio::posix::stream_descriptor stream;
};

InputPipe::InputPipe(const asio::any_io_executor& executor, int fd)
    : impl_(std::make_unique<Impl>(executor, fd)) {}
InputPipe::InputPipe(InputPipe&&) noexcept = default;
InputPipe& InputPipe::operator=(InputPipe&&) noexcept = default;
InputPipe::~InputPipe() = default;

// async_write repeats partial writes until all is out or an error comes, so this waits as long as
// the child leaves the pipe full. The memory behind `bytes` must stay valid until then.
asio::awaitable<core::Status> InputPipe::write_all(std::string_view bytes) {
    if (!impl_->stream.is_open())
        co_return core::Error("pipe closed");
    auto [ec, n] =
        co_await asio::async_write(impl_->stream, asio::buffer(bytes.data(), bytes.size()),
                                   asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec)
        co_return core::Error(ec.message());
    co_return core::Status();
}

void InputPipe::close() {
    boost::system::error_code ignored;
    impl_->stream.close(ignored);
}

}  // namespace node::proc
