#pragma once
// One connection of the HTTP client, plain or over TLS, with what the client and its copies share:
// connecting, sending a request, reading the response head, and the idle connections kept for the
// next request to the same origin. Only the client's own sources include this header.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "core/error.hpp"
#include "net/errc.hpp"
#include "net/http_client.hpp"
#include "net/http_url.hpp"

namespace node::net {

// The largest piece of a body read or written at once.
inline constexpr std::size_t kChunkSize = 64 * 1024;
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// What a client and its copies share.
struct HttpClient::Impl {
    ClientOptions options;
    std::shared_ptr<boost::asio::ssl::context> tls;
    // Names this client (and its copies) among the idle connections; 0 when it keeps none.
    std::uint64_t reuse_id = 0;
};

struct StreamedResponse::Connection {
    using Clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;
    using Plain = boost::beast::tcp_stream;
    using Secure = boost::asio::ssl::stream<boost::beast::tcp_stream>;

    Connection(const boost::asio::any_io_executor& ex, const HttpUrl& url,
               std::shared_ptr<boost::asio::ssl::context> ctx, std::optional<Clock::time_point> dl,
               const ClientOptions& options)
        : stream(make_stream(ex, url.tls, ctx.get())),
          tls(std::move(ctx)),
          deadline(dl),
          inactivity(options.inactivity_timeout),
          origin(url.origin()) {
        if (options.connect_timeout)
            connect_deadline = earliest(deadline, Clock::now() + *options.connect_timeout);
        // Reads of one socket read each take what the buffer has room for: room for a whole
        // piece keeps them from going byte-sized over TLS.
        if (inactivity)
            buffer.reserve(kChunkSize);
        fresh_parser();
    }

    static std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                                     Clock::time_point b) {
        return a ? std::min(*a, b) : b;
    }

    void fresh_parser() {
        parser.emplace();
        // Streamed bodies have no size limit here: callers that cap a body count what they read.
        parser->body_limit(boost::none);
    }

    static std::variant<Plain, Secure> make_stream(const boost::asio::any_io_executor& ex,
                                                   bool secure, boost::asio::ssl::context* ctx) {
        if (secure)
            return std::variant<Plain, Secure>(std::in_place_index<1>, ex, *ctx);
        return std::variant<Plain, Secure>(std::in_place_index<0>, ex);
    }

    // Runs `op` on the stream, plain or TLS, and gives what it gives: every read and write of the
    // connection goes through here.
    template <class Op>
    decltype(auto) on_stream(Op&& op) {
        return std::visit(std::forward<Op>(op), stream);
    }

    boost::beast::tcp_stream& lowest() {
        return on_stream(
            [](auto& s) -> boost::beast::tcp_stream& { return boost::beast::get_lowest_layer(s); });
    }

    // Every operation runs under the exchange's one deadline, when there is one, and under the
    // inactivity limit counted afresh from the start of the operation.
    void arm() {
        std::optional<Clock::time_point> until = deadline;
        if (inactivity)
            until = earliest(until, Clock::now() + *inactivity);
        expire(until);
    }

    void expire(std::optional<Clock::time_point> until) {
        if (until) {
            lowest().expires_at(*until);
        } else {
            lowest().expires_never();
        }
    }

    bool timed_out(const error_code& ec) const {
        return ec == boost::beast::error::timeout || (deadline && Clock::now() >= *deadline);
    }

    core::Error failure(std::string_view what, const error_code& ec) const {
        if (timed_out(ec))
            return core::Error("HTTP request to " + origin + " timed out",
                               core::Error(Errc::timed_out));
        return core::Error(std::string(what) + " " + origin + ": " + ec.message());
    }

    std::variant<Plain, Secure> stream;
    std::shared_ptr<boost::asio::ssl::context> tls;  // outlives the stream that refers to it
    std::optional<Clock::time_point> deadline;
    // Setting up the connection runs under the connect limit instead of the inactivity limit.
    std::optional<Clock::time_point> connect_deadline;
    std::optional<Clock::duration> inactivity;
    std::string origin;
    boost::beast::flat_buffer buffer;
    // One parser per message; an interim answer is followed by a fresh one for the final answer.
    std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser;
    ResponseHead head;
    bool done = false;
    bool keep_alive = false;
    std::uint64_t reuse_id = 0;  // the owning client's, or 0: closed when the response goes

    // Whether the connection can carry another request: the owner keeps connections, the answer
    // was read to its very end with nothing after it, and the server did not ask to close.
    bool reusable() const { return reuse_id != 0 && done && keep_alive && buffer.size() == 0; }

    // Ready for the next request of the same client, under that request's deadline.
    void prepare_for_reuse(std::optional<Clock::time_point> dl) {
        deadline = dl;
        head = ResponseHead{};
        done = false;
        keep_alive = false;
        fresh_parser();
    }
};

// One request up to the response head: on an idle connection of this client to the same origin
// when there is one, else on a fresh connection. A request that fails on a reused connection is
// not sent again here: its caller's own retries decide, as for any other transport failure.
boost::asio::awaitable<core::Result<std::unique_ptr<StreamedResponse::Connection>>> exchange(
    const HttpClient::Impl& impl, const HttpUrl& url, const Request& request,
    std::optional<std::chrono::steady_clock::time_point> deadline);

// Parks a connection whose answer was read to its end for the next request of its client.
void park_idle(std::unique_ptr<StreamedResponse::Connection> connection);

}  // namespace node::net
