#pragma once
// The one way the HTTP and the WebSocket client open a connection: resolve the host, connect to its
// addresses in turn, and add TLS with SNI and host-name verification, all under one set-up limit.
// Both clients report the same failures in the same words; only the subject of a time-out ("HTTP
// request to", "WebSocket connection to") is theirs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/error.hpp"
#include "net/errc.hpp"
#include "net/http_url.hpp"
#include "net/resolve.hpp"

namespace node::net::detail {

// The limit of one set-up and the words its failures are told in.
class SetUpLimit {
public:
    using Clock = std::chrono::steady_clock;

    // `origin` as failure texts show the server; a time-out reads "{subject} {origin} timed out".
    SetUpLimit(std::string origin, std::string subject, std::optional<Clock::time_point> until)
        : origin_(std::move(origin)), subject_(std::move(subject)), until_(until) {}

    const std::string& origin() const { return origin_; }
    std::optional<Clock::time_point> until() const { return until_; }

    // Puts the limit on every later operation of `stream` (none: no expiry). The limit is a point
    // in time, so a peer that trickles bytes cannot stretch it.
    void arm(boost::beast::tcp_stream& stream) const;

    bool timed_out(const boost::system::error_code& ec) const;

    // The failure of `phase`: the time-out, with the phase as its kind, or "{what} {origin}:
    // {reason}".
    core::Error failure(Errc phase, std::string_view what,
                        const boost::system::error_code& ec) const;

private:
    std::string origin_;
    std::string subject_;
    std::optional<Clock::time_point> until_;
};

struct ConnectOptions {
    // The host name lookup; empty: the system's.
    const Lookup* lookup = nullptr;
    // TCP_USER_TIMEOUT for the connection; none leaves the system default.
    std::optional<std::chrono::milliseconds> tcp_user_timeout;
};

// Opens `tcp` to `url` and, when `tls` is given (the TLS layer over `tcp`), runs its client
// handshake. On return the stream's expiry is still the set-up limit: the caller sets the expiry
// its own next operations need.
boost::asio::awaitable<core::Status> open_connection(
    boost::beast::tcp_stream& tcp, boost::asio::ssl::stream<boost::beast::tcp_stream>* tls,
    const HttpUrl& url, const SetUpLimit& limit, const ConnectOptions& options = {});

}  // namespace node::net::detail
