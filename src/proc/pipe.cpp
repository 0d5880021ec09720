#include "proc/pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace asio = boost::asio;

namespace node::proc {

namespace {
constexpr std::size_t read_chunk = 65536;

core::Error read_error(const boost::system::error_code& ec) { return core::Error(ec.message()); }
}  // namespace

struct OutputPipe::Impl {
    Impl(const asio::any_io_executor& ex, int fd) : stream(ex, fd) {}
    asio::posix::stream_descriptor stream;
    // Bytes read past the last line handed out by read_line.
    std::string pending;
    bool at_end = false;

    // Reads more bytes onto `pending`: false at the end of the stream.
    asio::awaitable<core::Result<bool>> fill() {
        if (at_end || !stream.is_open()) co_return false;
        std::size_t old = pending.size();
        pending.resize(old + read_chunk);
        auto [ec, n] = co_await stream.async_read_some(
            asio::buffer(pending.data() + old, read_chunk), asio::as_tuple(asio::use_awaitable));
        pending.resize(old + n);
        if (ec == asio::error::eof) {
            at_end = true;
            co_return false;
        }
        if (ec) co_return read_error(ec);
        co_return true;
    }
};

OutputPipe::OutputPipe(const asio::any_io_executor& executor, int fd)
    : impl_(std::make_unique<Impl>(executor, fd)) {}
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&&) noexcept = default;
OutputPipe::~OutputPipe() = default;

asio::awaitable<core::Result<std::size_t>> OutputPipe::read_some(std::span<char> buffer) {
    if (buffer.empty()) co_return std::size_t{0};
    auto& impl = *impl_;
    if (!impl.pending.empty()) {
        std::size_t n = std::min(buffer.size(), impl.pending.size());
        std::memcpy(buffer.data(), impl.pending.data(), n);
        impl.pending.erase(0, n);
        co_return n;
    }
    if (impl.at_end || !impl.stream.is_open()) co_return std::size_t{0};
    auto [ec, n] = co_await impl.stream.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                        asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
        impl.at_end = true;
        co_return std::size_t{0};
    }
    if (ec) co_return read_error(ec);
    co_return n;
}

asio::awaitable<core::Result<std::optional<std::string>>> OutputPipe::read_line() {
    auto& impl = *impl_;
    std::size_t searched = 0;
    for (;;) {
        auto nl = impl.pending.find('\n', searched);
        if (nl != std::string::npos) {
            std::string line = impl.pending.substr(0, nl);
            impl.pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            co_return std::optional<std::string>(std::move(line));
        }
        searched = impl.pending.size();
        auto more = co_await impl.fill();
        if (!more.ok()) co_return std::move(more).error();
        if (!*more) {
            if (impl.pending.empty()) co_return std::optional<std::string>();
            std::string line = std::move(impl.pending);
            impl.pending.clear();
            co_return std::optional<std::string>(std::move(line));
        }
    }
}

asio::awaitable<core::Result<std::string>> OutputPipe::read_to_end() {
    auto& impl = *impl_;
    for (;;) {
        auto more = co_await impl.fill();
        if (!more.ok()) co_return std::move(more).error();
        if (!*more) break;
    }
    std::string all = std::move(impl.pending);
    impl.pending.clear();
    co_return all;
}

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

asio::awaitable<core::Status> InputPipe::write_all(std::string_view bytes) {
    if (!impl_->stream.is_open()) co_return core::Error("pipe closed");
    auto [ec, n] =
        co_await asio::async_write(impl_->stream, asio::buffer(bytes.data(), bytes.size()),
                                   asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return core::Error(ec.message());
    co_return core::Status();
}

void InputPipe::close() {
    boost::system::error_code ignored;
    impl_->stream.close(ignored);
}

}  // namespace node::proc
