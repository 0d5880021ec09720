#pragma once
// The node's HTTP client: one type over Beast and OpenSSL with two standard configurations.
//
// - The default client follows up to 10 redirects. When a redirect leads to another origin
//   (scheme, host or port differ) the `Authorization` header is dropped, and a request body is
//   never sent there: 301, 302 and 303 continue as GET without a body (HEAD stays HEAD), while a
//   307 or 308 that would resend a body to another origin fails the request instead of being
//   followed. It has no deadline for the whole exchange.
// - The transfer client follows no redirects (a 3xx answer is returned as it is), allows only
//   "https://" URLs and gives the whole exchange, from resolving the host to the last body byte,
//   one deadline (3600 s). It keeps a connection alive for the next request to the same origin:
//   one whose answer was read to its end is parked, and the next request of the client (or a copy
//   of it) to that origin goes out on it, without a new TLS handshake; a connection that failed,
//   whose answer was not read to its end, that the server asked to close or has closed since, is
//   never used again.
//
// Both carry the node's connect limit and inactivity limit (`rt::Timings::http_connect` and
// `http_inactivity`): connecting may take so long, and an open exchange may then go so long
// without a byte moving; a transfer that keeps moving is never ended by them. A request that runs
// out of time fails with a kind of `Errc`: `timed_out` once connected, or the phase of the set-up.
//
// Server certificates are verified against the root set built into the node (plus an extra CA that
// tests hand in), with SNI and host-name verification; the system trust store is never read.
//
// The client logs nothing, and its error texts name only the origin of a URL, never its path, its
// query string or any header value, so tokens and signed URLs stay out of logs and failure texts.
// The default client opens one connection per request. A client is cheap to copy (copies share
// their TLS context and idle connections) and is used from the runtime thread only. A request holds
// on to what it needs from the moment `send` or `open` returns, so the client object may go away
// before the request is awaited or while it runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/read_only_file.hpp"

namespace node::rt {
struct Timings;
}

namespace node::net {

// Request, Header and FileBody have constructors instead of being aggregates: g++ 12 relocates a
// braced aggregate temporary inside a co_await expression without its move constructor, which
// corrupts a short std::string in it (`co_await client.send(Request{"GET", url})` crashed).
struct Header {
    Header() = default;
    Header(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// A byte range of a file sent as the request body: `length` bytes from `offset`, or everything from
// `offset` to the end of the file when `length` is absent. The body is read in small pieces, so an
// 8 MiB upload part is never held in memory. With `file` the body is read from that open file (the
// one whose size and digest the caller checked), and every attempt of a retried upload reads the
// same file; with only `path` the file is opened when the request is sent.
struct FileBody {
    FileBody() = default;
    explicit FileBody(std::filesystem::path p, std::uint64_t off = 0,
                      std::optional<std::uint64_t> len = std::nullopt)
        : path(std::move(p)), offset(off), length(len) {}
    explicit FileBody(std::shared_ptr<const core::ReadOnlyFile> f, std::uint64_t off = 0,
                      std::optional<std::uint64_t> len = std::nullopt)
        : path(f->path()), file(std::move(f)), offset(off), length(len) {}
    std::filesystem::path path;
    std::shared_ptr<const core::ReadOnlyFile> file;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
};

// No body, bytes from memory, or a file range.
using RequestBody = std::variant<std::monostate, std::string, FileBody>;

// Whether the request carries a body at all (an empty text is a body of length 0).
inline bool has_body(const RequestBody& body) {
    return !std::holds_alternative<std::monostate>(body);
}

struct Request {
    Request() = default;
    Request(std::string m, std::string u, Headers h = {}, RequestBody b = {})
        : method(std::move(m)), url(std::move(u)), headers(std::move(h)), body(std::move(b)) {}
    std::string method = "GET";
    std::string url;
    // Sent in this order after `Host`. A `Content-Length` given here must match the body; the
    // client adds it itself when it is absent and the request has a body (or is a POST, PUT or
    // PATCH).
    Headers headers;
    RequestBody body;
    // Called each time the request starts going to the socket: from then on the server may get it
    // whole and act on it (also when the last byte leaves just as the caller gives up), so a
    // caller that would drop the exchange knows it must not.
    std::function<void()> on_sent;
};

struct ResponseHead {
    unsigned status = 0;
    std::string reason;  // as the server sent it; failure texts use `status_text` instead
    Headers headers;
    std::optional<std::uint64_t> content_length;

    bool success() const { return status >= 200 && status <= 299; }
    // The first value of the header `name` (compared without regard to case), or none.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response : ResponseHead {
    std::string body;
};

// A response whose body has not been read yet. It owns the connection; destroying it closes the
// connection, also in the middle of the body.
class StreamedResponse {
public:
    struct Connection;
    explicit StreamedResponse(std::unique_ptr<Connection> connection);
    StreamedResponse(StreamedResponse&&) noexcept;
    StreamedResponse& operator=(StreamedResponse&&) noexcept;
    ~StreamedResponse();

    const ResponseHead& head() const;

    // The next piece of the body (at most 64 KiB), or none once the body is complete. Body size is
    // not limited here: the caller counts what it receives.
    boost::asio::awaitable<core::Result<std::optional<std::string>>> next_chunk();

    // Hands every piece of the body to `sink` in order; a failing sink stops the reading and its
    // error is the result.
    boost::asio::awaitable<core::Status> read_into(
        std::function<core::Status(std::string_view)> sink);

    // The whole body, failing once it grows beyond `cap` bytes.
    boost::asio::awaitable<core::Result<std::string>> read_all(std::uint64_t cap);

private:
    std::unique_ptr<Connection> connection_;
};

struct ClientOptions {
    unsigned max_redirects = 10;  // 0: redirects are returned, not followed
    // One deadline for each whole exchange (request, response head and body); none: no time-out.
    std::optional<std::chrono::steady_clock::duration> deadline;
    // How long resolving the host, connecting and the TLS handshake may take together; none: no
    // limit beyond `deadline`.
    std::optional<std::chrono::steady_clock::duration> connect_timeout;
    // How long one read or write on an open connection may wait without progress; none: no limit
    // beyond `deadline`. Unlike `deadline` it never ends a large transfer that keeps moving.
    std::optional<std::chrono::steady_clock::duration> inactivity_timeout;
    bool https_only = false;
    // Keep connections whose answer was read to its end for the next request to the same origin.
    bool reuse_connections = false;
    // PEM certificates trusted in addition to the built-in roots (tests hand in their own CA).
    std::string extra_ca_pem;

    // The default options with the node's connect and inactivity limits from `timings`, as every
    // client the node makes carries them.
    static ClientOptions limited(const rt::Timings& timings);
};

inline constexpr std::chrono::seconds kTransferDeadline{3600};
// The body cap of `HttpClient::send` when the caller names none.
inline constexpr std::uint64_t kDefaultBodyCap = 128ull << 20;

class HttpClient {
public:
    // Fails when the TLS context cannot be built or `extra_ca_pem` holds no valid certificate.
    static core::Result<HttpClient> make(ClientOptions options);
    // The two standard clients, with the connect and inactivity limits of `timings`.
    static core::Result<HttpClient> make_default(const rt::Timings& timings,
                                                 std::string extra_ca_pem = {});
    static core::Result<HttpClient> make_transfer(
        const rt::Timings& timings, std::string extra_ca_pem = {},
        std::chrono::steady_clock::duration deadline = kTransferDeadline);

    const ClientOptions& options() const;

    // Sends the request and reads the whole answer into memory, failing when the body grows beyond
    // `body_cap` bytes. Any status is a response; only transport failures are errors.
    boost::asio::awaitable<core::Result<Response>> send(
        Request request, std::uint64_t body_cap = kDefaultBodyCap) const;

    // Sends the request and returns once the response head has arrived; the body is read from the
    // returned response.
    boost::asio::awaitable<core::Result<StreamedResponse>> open(Request request) const;

    struct Impl;

private:
    explicit HttpClient(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;
};

// Whether a request failed because it ran out of time (connect limit, inactivity limit or
// deadline), so that a caller can name the file it was moving.
bool timed_out(const core::Error& error);

// A request that ran out of time, told with what it was moving: "{context}: {the client's text}",
// keeping the kind; any other failure comes back as it is. `context` names the file, never a URL's
// query.
core::Error name_timed_out(core::Error error, std::string_view context);

}  // namespace node::net
