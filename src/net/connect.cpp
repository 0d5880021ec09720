#include "net/detail/connect.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "net/detail/tls_context.hpp"

namespace node::net::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

void SetUpLimit::arm(boost::beast::tcp_stream& stream) const {
    if (until_) {
        stream.expires_at(*until_);
    } else {
        stream.expires_never();
    }
}

bool SetUpLimit::timed_out(const error_code& ec) const {
    return ec == boost::beast::error::timeout || (until_ && Clock::now() >= *until_);
}

core::Error SetUpLimit::failure(Errc phase, std::string_view what, const error_code& ec) const {
    if (timed_out(ec))
        return core::Error(subject_ + " " + origin_ + " timed out", core::Error(phase));
    return core::Error(std::string(what) + " " + origin_ + ": " + ec.message());
}

asio::awaitable<core::Status> open_connection(boost::beast::tcp_stream& tcp,
                                              asio::ssl::stream<boost::beast::tcp_stream>* tls,
                                              const HttpUrl& url, const SetUpLimit& limit,
                                              const ConnectOptions& options) {
    // Without a stand-in, the empty lookup: `resolve_host` then asks the system.
    static const Lookup no_stand_in;
    auto [rec, endpoints] = co_await resolve_host(url.host, url.port, url.host_is_ip, limit.until(),
                                                  options.lookup ? *options.lookup : no_stand_in);
    if (rec) {
        if (limit.timed_out(rec))
            co_return limit.failure(Errc::resolve_timed_out, "", rec);
        co_return core::Error("cannot resolve " + url.host + ": " + rec.message());
    }

    limit.arm(tcp);
    auto [cec, endpoint] = co_await tcp.async_connect(endpoints, kTuple);
    (void)endpoint;
    if (cec)
        co_return limit.failure(Errc::connect_timed_out, "cannot connect to", cec);
    // Requests and frames go out in small writes of their own; with Nagle's algorithm one that
    // follows another waits for the peer's delayed acknowledgement (about 40 ms). The bytes on the
    // wire are the same either way, so failing to set it only costs speed.
    error_code nodelay_ignored;
    tcp.socket().set_option(asio::ip::tcp::no_delay(true), nodelay_ignored);
    if (options.tcp_user_timeout) {
        using UserTimeout = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;
        error_code uec;
        tcp.socket().set_option(UserTimeout(static_cast<int>(options.tcp_user_timeout->count())),
                                uec);
        if (uec) {
            co_return core::Error("cannot set the TCP user timeout for " + limit.origin() + ": " +
                                  uec.message());
        }
    }

    if (tls) {
        SSL* ssl = tls->native_handle();
        NODE_CO_CHECK(set_peer_name(ssl, url.host, url.host_is_ip));
        auto [hec] = co_await tls->async_handshake(asio::ssl::stream_base::client, kTuple);
        if (hec) {
            // A handshake cut off by the limit may have left a verify result behind that says
            // nothing about the certificate.
            std::string why = verify_failure(ssl);
            if (!why.empty() && !limit.timed_out(hec)) {
                co_return core::Error("TLS handshake with " + limit.origin() +
                                      " failed: certificate verify failed: " + why);
            }
            co_return limit.failure(Errc::tls_timed_out, "TLS handshake failed with", hec);
        }
    }
    co_return core::Status{};
}

}  // namespace node::net::detail
