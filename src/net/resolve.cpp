/*
 * Looks up a host while a timer runs against the lookup, when there is a deadline. If the timer
 * fires first it cancels the resolver, which ends the wait; if the lookup ends first the timer is
 * cancelled. Errors come back as a value beside the results.
 */
#include "net/resolve.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace node::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<std::tuple<boost::system::error_code, tcp::resolver::results_type>> resolve_host(
    const std::string& host, unsigned short port, bool numeric,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto ex = co_await asio::this_coro::executor;
    // The resolver is shared with the deadline's timer handler, which may run after this frame.
    auto resolver = std::make_shared<tcp::resolver>(ex);
    asio::steady_timer timer(ex);
    if (deadline) {
        timer.expires_at(*deadline);
        timer.async_wait([resolver](const boost::system::error_code& ec) {
            if (!ec)
                resolver->cancel();
        });
    }
    auto flags = tcp::resolver::numeric_service;
    if (numeric)
        flags |= tcp::resolver::numeric_host;
    auto [ec, results] = co_await resolver->async_resolve(host, std::to_string(port), flags,
                                                          asio::as_tuple(asio::use_awaitable));
    timer.cancel();
    // A cancelled lookup reports only that it was aborted, so the clock decides whether to call it
    // a timeout. Another failure arriving after the deadline is renamed too; a success that late
    // is kept.
    if (ec && deadline && std::chrono::steady_clock::now() >= *deadline) {
        ec = boost::beast::error::timeout;
    }
    co_return std::make_tuple(ec, std::move(results));
}

}  // namespace node::net
