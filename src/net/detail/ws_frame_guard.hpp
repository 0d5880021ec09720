#pragma once
// The per-frame limit of the WebSocket client. Beast limits a whole message but not one frame, so
// a thin stream layer between the WebSocket stream and the transport (above TLS) watches the bytes
// the peer sends and fails the read as soon as a frame header announces more payload than allowed,
// before that payload is read. It sees every byte in order, also those Beast reads ahead into its
// own buffer, because it sits below Beast. Until the upgrade is accepted the bytes are HTTP: the
// scanner waits for the end of a "101" answer's header block and stays out of the way of any other
// answer (a refusal with its body).
//
// The layer also bounds the closing handshake. After a close frame went out, the WebSocket stream
// tears its transport down and, as a client, waits for the peer to end TCP first; a peer that
// never does would hold the stream's read (and its write lock) for ever. The teardown through this
// layer closes the socket once the close limit has passed and then reports the teardown as done,
// so the read ends with the close's own outcome. The limit's timer runs only during a teardown.
//
// Internal to src/net: only websocket.cpp includes it.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace node::net::detail {

class FrameScanner {
public:
    explicit FrameScanner(std::uint64_t max_frame) : max_frame_(max_frame) {}

    // Takes the next `n` bytes from the peer; false once a frame is larger than allowed.
    bool feed(const unsigned char* p, std::size_t n);

private:
    enum class Mode { status_line, http_headers, frames, passive, failed };
    bool feed_frames(const unsigned char* p, std::size_t n);

    std::uint64_t max_frame_;
    Mode mode_ = Mode::status_line;
    std::size_t status_seen_ = 0;
    unsigned header_tail_ = 0;  // the last bytes of the HTTP header block, to spot "\r\n\r\n"
    unsigned char header_[14] = {};
    std::size_t header_have_ = 0;
    std::uint64_t payload_left_ = 0;
};

template <class Next>
class FrameGuardStream {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit FrameGuardStream(std::uint64_t max_frame, Args&&... args)
        : next_(std::forward<Args>(args)...),
          scanner_(max_frame),
          close_timer_(next_.get_executor()) {}

    void set_close_limit(std::chrono::milliseconds limit) { close_limit_ = limit; }

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{this, buffers}, token, next_);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    // Starts the close limit of a teardown in progress: when it passes, the socket is closed.
    void arm_close_limit() {
        cut_short_ = false;
        close_timer_.expires_after(close_limit_);
        close_timer_.async_wait([this](boost::system::error_code ec) {
            // Cancelled when the teardown ended in time, or the stream is going away.
            if (ec)
                return;
            cut_short_ = true;
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(next_).socket().close(ignored);
        });
    }
    // Ends the close limit; true when it cut the teardown short.
    bool disarm_close_limit() {
        close_timer_.cancel();
        return cut_short_;
    }

private:
    template <class MutableBuffers>
    struct ReadOp {
        FrameGuardStream* stream;
        MutableBuffers buffers;
        bool started = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            if (!started) {
                started = true;
                stream->next_.async_read_some(buffers, std::move(self));
                return;
            }
            if (!ec && !stream->scan(buffers, n)) {
                ec = boost::beast::websocket::error::message_too_big;
            }
            self.complete(ec, n);
        }
    };

    template <class MutableBuffers>
    bool scan(const MutableBuffers& buffers, std::size_t n) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             n > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer b(*it);
            std::size_t take = b.size() < n ? b.size() : n;
            if (!scanner_.feed(static_cast<const unsigned char*>(b.data()), take))
                return false;
            n -= take;
        }
        return true;
    }

    Next next_;
    FrameScanner scanner_;
    boost::asio::steady_timer close_timer_;
    std::chrono::milliseconds close_limit_{5000};
    bool cut_short_ = false;
};

template <class Next>
struct BoundedTeardownOp {
    FrameGuardStream<Next>* stream;
    boost::beast::role_type role;
    bool started = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
        if (!started) {
            started = true;
            stream->arm_close_limit();
            using boost::beast::websocket::async_teardown;
            async_teardown(role, stream->next_layer(), std::move(self));
            return;
        }
        // A teardown cut short by the limit has done its part: the connection is over.
        if (stream->disarm_close_limit())
            ec = {};
        self.complete(ec);
    }
};

// The WebSocket stream tears its transport down through the layer beneath the guard.
template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, FrameGuardStream<Next>& stream,
                    TeardownHandler&& handler) {
    boost::asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
        BoundedTeardownOp<Next>{&stream, role}, handler, stream);
}

template <class Next>
void teardown(boost::beast::role_type role, FrameGuardStream<Next>& stream,
              boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

}  // namespace node::net::detail
