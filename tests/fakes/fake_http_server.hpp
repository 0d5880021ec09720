#pragma once
// A scripted HTTP/HTTPS server on 127.0.0.1, port 0, running on the test's io_context. Each request
// it reads is logged and answered with the next scripted reply; replies can redirect, stall, close
// early or send large generated bodies. Nothing waits without end: a stalled reply ends when the
// client goes away or the server stops.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "fakes/test_ca.hpp"

namespace node::fakes {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
    std::string method;
    std::string target;
    FakeHeaders headers;
    std::string body;

    // The first value of a header (name compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
    enum class Kind {
        respond,        // status, headers and body
        stall,          // read the request, never answer
        close_at_once,  // read the request, close without answering
        cut_body,       // announce `declared_length`, send `body`, close
        stall_body,     // announce `declared_length`, send `body`, then send nothing more
    };
    Kind kind = Kind::respond;
    unsigned status = 200;
    FakeHeaders headers;
    std::string body;
    std::uint64_t generated_bytes =
        0;                   // > 0: a body of this many `generated_byte`s instead of `body`
    bool no_length = false;  // no Content-Length: the body ends with the connection
    bool chunked = false;    // Transfer-Encoding: chunked, one chunk per 100000 bytes
    std::uint64_t declared_length = 0;  // for cut_body and stall_body
    bool interim = false;  // "100 Continue" and "103 Early Hints" go out before the answer
    bool held = false;     // the answer waits until the test calls release_held()
    // > 0: `body` goes out in this many pieces with `gap` before each, a transfer that is slow but
    // keeps moving.
    std::size_t pieces = 0;
    std::chrono::milliseconds gap{0};

    static FakeReply ok(std::string body = {});
    static FakeReply with_status(unsigned status, std::string body = {});
    static FakeReply redirect(unsigned status, std::string location);
    static FakeReply stall();
    static FakeReply close_at_once();
    static FakeReply cut_body(std::string partial, std::uint64_t declared_length);
    static FakeReply stall_body(std::string partial, std::uint64_t declared_length);
    static FakeReply large(std::uint64_t bytes);
    static FakeReply trickle(std::string body, std::size_t pieces, std::chrono::milliseconds gap);
    // This reply, sent only once the test calls `FakeHttpServer::release_held`.
    FakeReply hold() const;
};

// What went out of one reply's body: the bytes the connection took, and whether that was all of
// it. A client that stops reading and closes takes less (the system's socket buffers aside).
struct SentBody {
    std::uint64_t bytes = 0;
    bool whole = false;
};

// Byte `i` of a generated body: a pattern that shifts against power-of-two chunk sizes, so a lost
// or repeated piece changes the content.
inline char generated_byte(std::uint64_t i) {
    return static_cast<char>('a' + i % 23);
}

class FakeHttpServer {
public:
    // Plain HTTP, or HTTPS with `tls` as the server's identity.
    explicit FakeHttpServer(boost::asio::io_context& ioc, std::optional<TlsIdentity> tls = {});
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:<port>" (or https) followed by `target`.
    std::string url(std::string_view target) const;
    // The same with another host name or address in the URL, e.g. "localhost".
    std::string url_with_host(std::string_view host, std::string_view target) const;

    // Replies are handed out in the order pushed; once they run out every request gets a 404.
    void push(FakeReply reply);
    const std::vector<FakeRequest>& requests() const;
    // Lets every held reply that waits now go out.
    void release_held();

    // The body of each reply whose sending is over, in the order they ended (a cut or stalled
    // reply counts as whole once the part it sends has gone out).
    const std::vector<SentBody>& sent_bodies() const;

    // Connections accepted so far (a client that keeps its connection alive opens fewer).
    std::size_t connections() const;

    // Runs `hook` for each accepted connection, before its TLS handshake and before its first
    // request is read: a client of the HTTPS server is then still waiting for the handshake, so
    // the hook can change what the client is about to send.
    void on_connection(std::function<void()> hook);

    // Closes the listener and every open connection.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace node::fakes
