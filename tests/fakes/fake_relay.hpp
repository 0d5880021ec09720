#pragma once
// A fake relay: a WebSocket server on 127.0.0.1, port 0, on the test's io_context. It records every
// upgrade request, can refuse the next upgrade with an HTTP status, sends text frames to the node,
// closes or drops the connection, and lets a test wait (with a deadline) for the frames it expects.

#include <chrono>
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

class FakeRelay {
public:
    // ws://, or wss:// with `tls` as the server's identity.
    explicit FakeRelay(boost::asio::io_context& ioc, std::optional<TlsIdentity> tls = {});
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    unsigned short port() const;
    std::string url(std::string_view target) const;

    // The next upgrade is answered with `status` and `body` instead of being accepted.
    void refuse_next(unsigned status, std::string body = {});
    // Every upgrade request as it arrived, refused ones included.
    const std::vector<FakeRequest>& upgrades() const;
    bool connected() const;

    // Text frames for the node, sent in order on the current connection (or the next one).
    void send_text(std::string text);
    // Ends the current connection with a close frame carrying `code`, after the queued frames.
    void close(unsigned code = 1000);
    // Ends the current connection at once, without a close frame.
    void drop();

    // Text frames received from the node, over all connections.
    const std::vector<std::string>& received() const;
    // Waits until at least `count` frames have been received; false when `limit` passes first.
    boost::asio::awaitable<bool> wait_received(std::size_t count,
                                               std::chrono::steady_clock::duration limit);

    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace node::fakes
