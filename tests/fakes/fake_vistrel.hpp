#pragma once
// A stand-in for the companion service on loopback, on top of the scripted HTTP(S) server: the
// test pushes the answers the service gives, in the order the node asks, and reads back each
// request with its method, target, headers and body. The builders below make the service's own
// answers: projects and pairings, the activity feed, the executor release manifest and the
// executable's bytes (exact, short, long, wrong digest, cut off, slow or endless), redirects and
// error statuses with JSON or HTML bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "fakes/fake_http_server.hpp"

namespace node::fakes {

struct FakeArtifact {
    std::string platform;
    std::string architecture;
    std::uint64_t byte_count = 0;
    std::string sha256;
    std::string download_url;
};

class FakeVistrel {
public:
    explicit FakeVistrel(boost::asio::io_context& ioc, std::optional<TlsIdentity> tls = {});

    // "http://127.0.0.1:<port>" (or https): the service's origin.
    std::string origin() const { return server_.url(""); }
    FakeHttpServer& server() { return server_; }
    void push(FakeReply reply) { server_.push(std::move(reply)); }
    const std::vector<FakeRequest>& requests() const { return server_.requests(); }

    // Any JSON text with the JSON content type.
    static FakeReply json(unsigned status, std::string body);
    // An HTML page of exactly `chars` characters (ASCII).
    static FakeReply html(unsigned status, std::size_t chars);
    // An HTML page of this text.
    static FakeReply html_page(unsigned status, std::string page);
    // The answer to a new pairing: {"pairing": {...}, "credential": ...}.
    static FakeReply pairing(std::string_view id, std::string_view project_id,
                             std::string_view status, std::string_view credential);
    // The release manifest.
    static FakeReply manifest(std::string_view version, const std::vector<FakeArtifact>& artifacts,
                              std::string_view schema = "vistrel.executor.release.v1");
    // An executable's bytes.
    static FakeReply executable(std::string bytes);
    // A body that never ends until the client goes away.
    static FakeReply endless();

    // Some executable content of `size` bytes, different for each `seed`.
    static std::string executable_bytes(std::size_t size, char seed = 'x');
    // The artifact entry that describes `bytes` exactly.
    static FakeArtifact artifact_for(std::string_view platform, std::string_view architecture,
                                     const std::string& bytes, std::string download_url);

private:
    FakeHttpServer server_;
};

}  // namespace node::fakes
