#pragma once
// Host name resolution for the HTTP and WebSocket clients, under an optional deadline.

#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace node::net {

// Resolves `host` (an address when `numeric`) and `port`; when the deadline passes first the result
// is boost::beast::error::timeout.
boost::asio::awaitable<
    std::tuple<boost::system::error_code, boost::asio::ip::tcp::resolver::results_type>>
resolve_host(const std::string& host, unsigned short port, bool numeric,
             std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace node::net
