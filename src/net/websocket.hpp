#pragma once
// The node's WebSocket client (ws and wss). The node resolves and connects the TCP socket itself,
// adds TLS for wss with the same trust and name checks as the HTTP client, and sends the upgrade
// with the caller's headers (the relay's `Authorization` among them). A refused upgrade is an
// answer, not a transport failure: it comes back with its HTTP status so the caller can tell 401
// apart.
//
// Once open, the connection has no queue of its own: `write` sends one frame and returns once it
// is flushed, and `read` reads the next frame only when it is called, so a caller that stops
// reading pushes back on the peer. One task reads and one task writes (they may run at the same
// time); the handle is shared by both. Pings are answered while a read is pending. The node sends
// no close frame of its own (a close from the peer is answered, as the protocol asks, and a peer
// that breaks the protocol is sent one before the connection fails). Either closing handshake
// waits for the peer to end TCP only for `close_limit`, so a peer that keeps its end open after
// the close cannot hold the read (and the write lock with it) for ever. Nothing ever cancels a read
// in progress (that would leave the stream failed for writing too): the reader runs until the peer
// closes, the connection fails, or `abort` closes the socket underneath it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "net/http_client.hpp"
#include "net/resolve.hpp"

namespace node::net {

struct WsFrame {
    bool text = true;
    std::string data;
};

struct WsConnectRequest {
    WsConnectRequest() = default;
    WsConnectRequest(std::string u, Headers h = {}) : url(std::move(u)), headers(std::move(h)) {}
    std::string url;  // ws:// or wss://
    Headers headers;  // sent with the upgrade; values are checked as for HTTP requests
};

struct WsClientOptions {
    std::string extra_ca_pem;  // trusted besides the built-in roots (tests)
    // Limit for resolving, connecting, the TLS handshake and the upgrade together; none: no
    // time-out. A set-up past it fails with the kind of its phase (net/errc.hpp); a lookup still
    // running then is abandoned.
    std::optional<std::chrono::steady_clock::duration> connect_deadline;
    // An incoming message, and any one frame of it, may hold at most this many payload bytes; a
    // larger one fails the connection with a read error.
    std::uint64_t max_message_bytes = 64ull << 20;
    std::uint64_t max_frame_bytes = 16ull << 20;
    // How long a closing handshake waits for the peer to end its TCP side before the socket is
    // closed underneath it.
    std::chrono::milliseconds close_limit{5000};
    // The longest time data sent may stay unacknowledged before the kernel ends the connection
    // (TCP_USER_TIMEOUT); none leaves the system default. It changes no byte on the wire and arms
    // no timer of the node's own: a peer that vanished is noticed at the next write that goes
    // unanswered, and the pending read fails with it.
    std::optional<std::chrono::milliseconds> tcp_user_timeout;
    // The host name lookup; empty: the system's. Tests hand in a stand-in.
    Lookup lookup;
};

// The server answered the upgrade with another status.
struct WsUpgradeRefused {
    unsigned status = 0;
    std::string body;
    // "WebSocket upgrade refused: 401 Unauthorized"
    std::string message() const;
};

class WebSocket {
public:
    struct State;
    explicit WebSocket(std::shared_ptr<State> state);
    // Copies share the connection. The socket closes when the last copy goes (or at `abort`).
    WebSocket(const WebSocket&) = default;
    WebSocket& operator=(const WebSocket&) = default;
    WebSocket(WebSocket&&) noexcept = default;
    WebSocket& operator=(WebSocket&&) noexcept = default;
    ~WebSocket();

    // Writes one frame and returns once it has been handed to the socket whole. Fails when the
    // connection has failed, ended or was aborted. At most one write at a time.
    boost::asio::awaitable<core::Status> write(WsFrame frame);

    // Reads the next text or binary frame: none once the peer closed the connection (a close
    // frame, or the end of the stream); an error when it failed. At most one read at a time.
    boost::asio::awaitable<core::Result<std::optional<WsFrame>>> read();

    // Ends the connection at once: closes the socket, a pending read and write fail.
    void abort();

    // The close code the peer sent, 0 before any.
    unsigned close_code() const;

    // Called once when a close frame from the peer has been read, before the closing handshake
    // that follows it has ended (the pending read returns only then). The caller can end the
    // connection at once instead of waiting for the peer to end TCP. Runs on the connection's
    // executor, inside the read; it must not touch the connection.
    void on_peer_close(std::function<void()> handler);

private:
    std::shared_ptr<State> state_;
};

using WsConnectOutcome = std::variant<WebSocket, WsUpgradeRefused>;

// Connects and upgrades. Transport, TLS and protocol failures are errors; an answer other than
// 101 is a `WsUpgradeRefused`. Error texts name the origin only, never the path, query or headers.
boost::asio::awaitable<core::Result<WsConnectOutcome>> connect_websocket(
    WsConnectRequest request, WsClientOptions options = {});

}  // namespace node::net
