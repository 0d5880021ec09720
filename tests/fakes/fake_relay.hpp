#pragma once
// A fake relay: a WebSocket server on 127.0.0.1, port 0, on the test's io_context (ws, or wss with
// a certificate from the test CA). Each upgrade is handled by the next scripted mode (accept unless
// told otherwise): answer with an HTTP status, hold it unanswered, or reset the TCP connection.
// On an accepted connection it sends what the test queues, in order: text frames, binary frames,
// pings, a close frame, the end of the stream or a TCP reset. It records every upgrade request
// (target and every header), every frame the node sends with its time of arrival and the pongs
// it gets back, and lets a test wait (with a deadline) for frames and connections.
//
// A relay that misbehaves is played too: after the queued frames it can stop speaking WebSocket on
// the current connection and only hold its TCP connection open (reading and discarding whatever
// arrives, or reading nothing at all), send raw bytes (a close frame the node must answer, a frame
// cut short), and drop every packet the node sends to it, as a relay host that vanished would.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/fake_http_server.hpp"
#include "fakes/test_ca.hpp"

namespace node::fakes {

struct RelayFrame {
    bool text = true;
    std::string data;
    std::chrono::steady_clock::time_point at;
    std::size_t connection = 0;  // 1 for the first accepted connection, and so on
};

class FakeRelay {
public:
    // ws://, or wss:// with `tls` as the server's identity.
    explicit FakeRelay(boost::asio::io_context& ioc, std::optional<TlsIdentity> tls = {});
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    unsigned short port() const;
    std::string url(std::string_view target) const;

    // How the next upgrades are handled, one scripted mode per upgrade in order; once the script is
    // used up, upgrades are accepted.
    // Answer with `status` and `body` instead of accepting.
    void refuse_next(unsigned status, std::string body = {});
    // Read the upgrade request and never answer it.
    void hold_next();
    // Read the upgrade request, then reset the TCP connection.
    void reset_next();

    // Every upgrade request as it arrived, refused ones included.
    const std::vector<FakeRequest>& upgrades() const;
    // Accepted WebSocket connections so far.
    std::size_t connections() const;
    bool connected() const;

    // What the current connection (or the next one) sends, in order.
    void send_text(std::string text);
    void send_binary(std::string bytes);
    void send_ping(std::string payload = {});
    // Ends the current connection with a close frame carrying `code`, after the queued frames.
    void close(unsigned code = 1000);
    // Ends the current connection without a close frame (the node sees the end of the stream).
    void drop();
    // Resets the current connection's TCP connection.
    void reset();
    // While paused the relay reads no further message from the node (at most the one already being
    // read completes), so what the node sends backs up; it reads on when resumed.
    void pause_reading(bool paused);
    // Sends `bytes` as they are, outside any frame (server frames are not masked).
    void send_raw(std::string bytes);
    // Stops answering on the current connection, which stays open until the relay stops: with
    // `reading`, every byte the node sends is read and discarded (a close frame is never answered
    // and TCP never ended); without, nothing more is read, so the node's writes back up.
    void hold(bool reading);
    // Sends a close frame with `code` and then holds the connection open, reading.
    void close_and_hold(unsigned code = 1000);
    // From now on the kernel drops every packet the node sends on the current connection before
    // this end acknowledges it: the node sees a peer that has vanished. False when there is no
    // connection or the kernel refused.
    bool drop_incoming_packets();

    // Without data, frames are recorded with their kind, time and connection only (for benchmarks
    // that measure the node's memory in the same process).
    void keep_frame_data(bool keep);
    // Text frames received from the node, over all connections.
    std::vector<std::string> received() const;
    // Every frame received, text and binary, with its time of arrival.
    const std::vector<RelayFrame>& frames() const;
    // Pongs the node sent back.
    std::size_t pongs() const;
    // Waits until at least `count` text frames have been received; false when `limit` passes first.
    boost::asio::awaitable<bool> wait_received(std::size_t count,
                                               std::chrono::steady_clock::duration limit);
    // Waits until at least `count` connections were accepted (or `count` upgrade requests arrived,
    // for `wait_upgrades`).
    boost::asio::awaitable<bool> wait_connections(std::size_t count,
                                                  std::chrono::steady_clock::duration limit);
    boost::asio::awaitable<bool> wait_upgrades(std::size_t count,
                                               std::chrono::steady_clock::duration limit);
    // Waits until no connection is open.
    boost::asio::awaitable<bool> wait_disconnected(std::chrono::steady_clock::duration limit);

    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace node::fakes
