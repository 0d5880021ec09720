#include "net/resolve.hpp"

#include <exception>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "rt/cancel_flag.hpp"
#include "rt/select.hpp"

namespace node::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

asio::awaitable<ResolveOutcome> system_lookup(std::string host, unsigned short port, bool numeric) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto flags = tcp::resolver::numeric_service;
    if (numeric)
        flags |= tcp::resolver::numeric_host;
    auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), flags,
                                                         asio::as_tuple(asio::use_awaitable));
    co_return ResolveOutcome(ec, std::move(results));
}

// The answer of one lookup, shared by the lookup's own task and the wait for it, which may have
// given up on it long before it comes.
struct PendingLookup {
    std::optional<ResolveOutcome> outcome;
    rt::CancelSender answered;
};

}  // namespace

asio::awaitable<ResolveOutcome> resolve_host(
    const std::string& host, unsigned short port, bool numeric,
    std::optional<std::chrono::steady_clock::time_point> deadline, const Lookup& lookup) {
    auto ex = co_await asio::this_coro::executor;
    auto pending = std::make_shared<PendingLookup>();
    rt::CancelReceiver answered = pending->answered.subscribe();
    // The lookup runs as a task of its own, out of reach of this wait's cancellation, so that the
    // wait can end without it.
    Lookup run = lookup ? lookup : Lookup(system_lookup);
    asio::co_spawn(
        ex,
        [](Lookup run, std::string host, unsigned short port, bool numeric,
           std::shared_ptr<PendingLookup> pending) -> asio::awaitable<void> {
            pending->outcome = co_await run(std::move(host), port, numeric);
            pending->answered.cancel();
        }(std::move(run), host, port, numeric, pending),
        [pending](std::exception_ptr failure) {
            if (failure && !pending->outcome) {
                pending->outcome = ResolveOutcome(asio::error::host_not_found, {});
                pending->answered.cancel();
            }
        });
    co_await rt::wait_any(answered.when_cancelled(),
                          deadline ? rt::deadline(*deadline) : rt::WaitSource::never());
    if (!pending->outcome)
        co_return ResolveOutcome(boost::beast::error::timeout, {});
    co_return std::move(*pending->outcome);
}

}  // namespace node::net
