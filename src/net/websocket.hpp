#pragma once
// The node's WebSocket client (ws and wss). The node resolves and connects the TCP socket itself,
// adds TLS for wss with the same trust and name checks as the HTTP client, and sends the upgrade
// with the caller's headers (the relay's `Authorization` among them). A refused upgrade is an
// answer, not a transport failure: it comes back with its HTTP status so the caller can tell 401
// apart.
//
// Once open, one reader task reads every frame and hands it over through `receive`, and one writer
// task owns the write half and sends what `send` queued, in order. Nothing ever cancels a read in
// progress (that would leave the stream failed): the reader runs until the peer closes, the
// connection fails, or `abort` closes the socket underneath it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "net/http_client.hpp"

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
    // Limit for resolving, connecting, the TLS handshake and the upgrade; none: no time-out.
    std::optional<std::chrono::steady_clock::duration> connect_deadline;
    std::uint64_t max_frame_bytes = 64ull << 20;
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
    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    // Aborts the connection when it is still open.
    ~WebSocket();

    // Queues a frame for the writer task; never waits. Fails once the connection has ended or a
    // close was requested.
    core::Status send(WsFrame frame);

    // The next frame the reader task received, in order; none once the peer closed the connection
    // normally; an error when it failed. Only one caller waits at a time.
    boost::asio::awaitable<core::Result<std::optional<WsFrame>>> receive();

    // Sends a close frame after every queued frame; the reader then ends with the peer's answer.
    // The closing handshake has no time limit of its own: a caller that will not wait for a silent
    // peer calls `abort` after its own deadline.
    void close();

    // Ends the connection at once: closes the socket, the reader and writer stop.
    void abort();

    // The close code the peer sent, 0 before any.
    unsigned close_code() const;

private:
    std::shared_ptr<State> state_;
};

using WsConnectOutcome = std::variant<WebSocket, WsUpgradeRefused>;

// Connects and upgrades. Transport, TLS and protocol failures are errors; an answer other than
// 101 is a `WsUpgradeRefused`. Error texts name the origin only, never the path, query or headers.
boost::asio::awaitable<core::Result<WsConnectOutcome>> connect_websocket(
    WsConnectRequest request, WsClientOptions options = {});

}  // namespace node::net
