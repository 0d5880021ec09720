#pragma once
// Host name resolution for the HTTP and WebSocket clients, under an optional deadline.
//
// The system's lookup runs on a thread of its own and cannot be called back once it has started:
// cancelling it only takes effect when it has not begun. So the wait for it is what the deadline
// (or the caller's cancellation) ends; a lookup still running then is abandoned, and its late
// answer is dropped.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace node::net {

using ResolveOutcome =
    std::tuple<boost::system::error_code, boost::asio::ip::tcp::resolver::results_type>;

// A lookup of `host` (an address when `numeric`) and `port`. Empty means the system's resolver;
// tests hand in a stand-in (one that never answers plays a stalled resolver). It may ignore
// cancellation: nothing waits for it past the deadline.
using Lookup = std::function<boost::asio::awaitable<ResolveOutcome>(
    std::string host, unsigned short port, bool numeric)>;

// Resolves `host` and `port` with `lookup`; when the deadline passes first the result is
// boost::beast::error::timeout. Honours per-operation cancellation (it then throws
// operation_aborted) whether or not the lookup does.
boost::asio::awaitable<ResolveOutcome> resolve_host(
    const std::string& host, unsigned short port, bool numeric,
    std::optional<std::chrono::steady_clock::time_point> deadline, const Lookup& lookup = {});

}  // namespace node::net
