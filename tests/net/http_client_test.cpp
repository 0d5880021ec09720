#include "net/http_client.hpp"
#include "rt/timings.hpp"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "fakes/fake_relay.hpp"
#include "support/run_task.hpp"

namespace node::net {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;

class HttpClientTest : public ::testing::Test {
protected:
    core::Result<Response> send(const HttpClient& client, Request request,
                                std::uint64_t cap = kDefaultBodyCap) {
        return node::testing::run_task(ioc_, client.send(std::move(request), cap));
    }
    core::Result<Response> get(const std::string& url) {
        return send(client_, Request{"GET", url});
    }

    boost::asio::io_context ioc_;
    FakeHttpServer server_{ioc_};
    HttpClient client_ = HttpClient::make_default(rt::Timings{}).value();
};

// A plain GET returns status, reason, headers and body as the server sent them.
TEST_F(HttpClientTest, ReturnsStatusHeadersAndBody) {
    FakeReply reply = FakeReply::with_status(404, "missing");
    reply.headers.emplace_back("X-Trace", "abc");
    server_.push(reply);
    auto r = get(server_.url("/things?x=1"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 404u);
    EXPECT_EQ(r->reason, "Not Found");
    EXPECT_EQ(r->header("x-trace").value_or(""), "abc");
    EXPECT_EQ(r->body, "missing");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "/things?x=1");
    EXPECT_EQ(server_.requests()[0].header("Host").value_or(""),
              "127.0.0.1:" + std::to_string(server_.port()));
}

// Interim answers (100, 103) before the final one are skipped: the final answer is the response.
TEST_F(HttpClientTest, InterimAnswersAreNotTheResponse) {
    FakeReply reply = FakeReply::with_status(201, R"({"stored":true})");
    reply.interim = true;
    server_.push(reply);
    auto r = send(client_, Request{"POST", server_.url("/submit"), {}, std::string("{}")});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 201u);
    EXPECT_EQ(r->body, R"({"stored":true})");
    EXPECT_FALSE(r->header("Link").has_value());
}

// A request outlives the client object it was made from.
TEST_F(HttpClientTest, RequestOutlivesItsClient) {
    server_.push(FakeReply::ok("still here"));
    auto task =
        HttpClient::make_default(rt::Timings{}).value().send(Request("GET", server_.url("/")));
    auto r = node::testing::run_task(ioc_, std::move(task));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, "still here");
}

// The default client follows 10 redirects (relative Locations included) and refuses an 11th.
TEST_F(HttpClientTest, RedirectCountIsLimitedToTen) {
    for (unsigned i = 0; i < 10; ++i)
        server_.push(FakeReply::redirect(302, "/hop"));
    server_.push(FakeReply::ok("arrived"));
    auto r = get(server_.url("/start"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, "arrived");
    EXPECT_EQ(server_.requests().size(), 11u);
    EXPECT_EQ(server_.requests().back().target, "/hop");

    for (unsigned i = 0; i < 11; ++i)
        server_.push(FakeReply::redirect(301, server_.url("/hop")));
    auto failed = get(server_.url("/start"));
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error().message(), HasSubstr("too many redirects"));
}

// Authorization follows a redirect on the same origin and is dropped when the origin changes.
TEST_F(HttpClientTest, AuthorizationOnlyStaysOnTheSameOrigin) {
    FakeHttpServer other(ioc_);
    server_.push(FakeReply::redirect(302, "/same"));
    server_.push(FakeReply::redirect(302, other.url("/elsewhere")));
    other.push(FakeReply::ok("done"));
    Request request{"GET", server_.url("/start"), {{"Authorization", "Bearer secret-token"}}};
    auto r = send(client_, request);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(server_.requests()[1].header("Authorization").value_or(""), "Bearer secret-token");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());
}

// 301, 302 and 303 after a POST continue as a GET without the body or its headers.
TEST_F(HttpClientTest, SeeOtherRedirectsBecomeGetWithoutBody) {
    for (unsigned status : {301u, 302u, 303u}) {
        FakeHttpServer server(ioc_);
        server.push(FakeReply::redirect(status, "/result"));
        server.push(FakeReply::ok("ok"));
        Request request{"POST",
                        server.url("/submit"),
                        {{"Content-Type", "application/json"}},
                        std::string("{\"a\":1}")};
        auto r = send(client_, request);
        ASSERT_TRUE(r.ok()) << r.error().message();
        ASSERT_EQ(server.requests().size(), 2u) << status;
        const auto& second = server.requests()[1];
        EXPECT_EQ(second.method, "GET") << status;
        EXPECT_EQ(second.body, "") << status;
        EXPECT_FALSE(second.header("Content-Type").has_value()) << status;
        EXPECT_FALSE(second.header("Content-Length").has_value()) << status;
    }
}

// 307 resends method and body on the same origin, but a body is never sent to another origin.
TEST_F(HttpClientTest, TemporaryRedirectKeepsBodyOnlyOnTheSameOrigin) {
    server_.push(FakeReply::redirect(307, "/again"));
    server_.push(FakeReply::ok("stored"));
    auto same = send(client_, Request{"PUT", server_.url("/put"), {}, std::string("payload")});
    ASSERT_TRUE(same.ok()) << same.error().message();
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(server_.requests()[1].method, "PUT");
    EXPECT_EQ(server_.requests()[1].body, "payload");

    FakeHttpServer other(ioc_);
    server_.push(FakeReply::redirect(308, other.url("/steal")));
    auto cross = send(client_, Request{"POST", server_.url("/post"), {}, std::string("payload")});
    ASSERT_FALSE(cross.ok());
    EXPECT_THAT(cross.error().message(), HasSubstr("would resend the request body"));
    EXPECT_TRUE(other.requests().empty());
}

// A body in memory fails once it grows beyond the cap, with or without a declared length.
TEST_F(HttpClientTest, MemoryBodyIsCapped) {
    server_.push(FakeReply::ok(std::string(1000, 'x')));
    auto exact = send(client_, Request{"GET", server_.url("/a")}, 1000);
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_EQ(exact->body.size(), 1000u);

    server_.push(FakeReply::ok(std::string(1001, 'x')));
    auto declared = send(client_, Request{"GET", server_.url("/b")}, 1000);
    ASSERT_FALSE(declared.ok());
    EXPECT_THAT(declared.error().message(), HasSubstr("exceeds the limit of 1000 bytes"));

    FakeReply unsized = FakeReply::large(300000);
    unsized.no_length = true;
    server_.push(unsized);
    auto counted = send(client_, Request{"GET", server_.url("/c")}, 200000);
    ASSERT_FALSE(counted.ok());
    EXPECT_THAT(counted.error().message(), HasSubstr("exceeds the limit of 200000 bytes"));
}

// A streamed body has no size limit of its own (beyond Beast's 8 MiB default) and arrives whole
// and in order; a failing sink stops the reading with its error.
TEST_F(HttpClientTest, StreamedBodyReachesTheSinkInOrder) {
    const std::uint64_t size = 20ull << 20;
    server_.push(FakeReply::large(size));
    std::uint64_t count = 0;
    bool in_order = true;
    auto task = [&]() -> boost::asio::awaitable<core::Status> {
        NODE_CO_TRY(StreamedResponse res,
                    co_await client_.open(Request{"GET", server_.url("/big")}));
        EXPECT_EQ(res.head().content_length.value_or(0), size);
        co_return co_await res.read_into([&](std::string_view chunk) -> core::Status {
            for (char c : chunk)
                in_order = in_order && c == fakes::generated_byte(count++);
            return {};
        });
    };
    auto status = node::testing::run_task(ioc_, task());
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(count, size);
    EXPECT_TRUE(in_order);

    server_.push(FakeReply::large(size));
    auto stopped = [&]() -> boost::asio::awaitable<core::Status> {
        NODE_CO_TRY(StreamedResponse res,
                    co_await client_.open(Request{"GET", server_.url("/big")}));
        co_return co_await res.read_into(
            [](std::string_view) -> core::Status { return core::Error("disk full"); });
    };
    auto refused = node::testing::run_task(ioc_, stopped());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "disk full");
}

// A chunked body is read whole, across chunks, into memory.
TEST_F(HttpClientTest, ChunkedBodyIsReadWhole) {
    FakeReply reply = FakeReply::large(250000);
    reply.chunked = true;
    server_.push(reply);
    auto r = get(server_.url("/chunked"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->body.size(), 250000u);
    EXPECT_FALSE(r->content_length.has_value());
    EXPECT_EQ(r->body[249999], fakes::generated_byte(249999));
}

// A connection that ends early is an error, never a short success.
TEST_F(HttpClientTest, EarlyCloseFails) {
    server_.push(FakeReply::cut_body("only part", 100));
    auto cut = get(server_.url("/cut"));
    ASSERT_FALSE(cut.ok());
    EXPECT_THAT(cut.error().message(), HasSubstr("error reading response body from"));

    server_.push(FakeReply::close_at_once());
    auto closed = get(server_.url("/closed"));
    ASSERT_FALSE(closed.ok());
    EXPECT_THAT(closed.error().message(), HasSubstr("error reading response from"));
}

// A byte range of a file is sent as the body with its own length; a range past the end of the
// file and a Content-Length that disagrees with the body fail before anything is sent.
TEST_F(HttpClientTest, FileRangeIsStreamedAsTheBody) {
    auto path = std::filesystem::path(::testing::TempDir()) / "http_client_upload.bin";
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = fakes::generated_byte(i);
    std::ofstream(path, std::ios::binary) << content;

    server_.push(FakeReply::ok("{}"));
    Request part{"PUT",
                 server_.url("/artifacts/a"),
                 {{"Content-Type", "application/octet-stream"}, {"Content-Length", "200000"}},
                 FileBody{path, 1000, 200000}};
    auto r = send(client_, part);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].body, content.substr(1000, 200000));
    EXPECT_EQ(server_.requests()[0].header("Content-Length").value_or(""), "200000");

    server_.push(FakeReply::ok());
    auto rest = send(client_, Request{"POST", server_.url("/rest"), {}, FileBody{path, 299990}});
    ASSERT_TRUE(rest.ok()) << rest.error().message();
    EXPECT_EQ(server_.requests().back().body, content.substr(299990));

    auto beyond =
        send(client_, Request{"PUT", server_.url("/x"), {}, FileBody{path, 299000, 2000}});
    ASSERT_FALSE(beyond.ok());
    EXPECT_THAT(beyond.error().message(), HasSubstr("beyond the end"));
    auto mismatch = send(
        client_, Request{"PUT", server_.url("/x"), {{"Content-Length", "5"}}, std::string("four")});
    ASSERT_FALSE(mismatch.ok());
    EXPECT_THAT(mismatch.error().message(), HasSubstr("Content-Length"));
    EXPECT_EQ(server_.requests().size(), 2u);
    std::filesystem::remove(path);
}

// A header value with a control character, or too long for the HTTP layer, is refused with a
// clear error and nothing is sent; horizontal tab is allowed.
TEST_F(HttpClientTest, ControlCharactersInHeaderValuesAreRefused) {
    const std::string bad_values[] = {"a\r\nX-Injected: 1", "line\nbreak", std::string("nul\0x", 5),
                                      "bell\a", "del\x7f"};
    for (const std::string& value : bad_values) {
        auto r = send(client_, Request{"GET", server_.url("/"), {{"X-Token", value}}});
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().message(), HasSubstr("invalid value for HTTP header X-Token"));
        EXPECT_THAT(r.error().message(), Not(HasSubstr(value)));
    }
    EXPECT_TRUE(server_.requests().empty());

    // The HTTP layer cannot hold a longer value: refused the same way.
    auto too_long =
        send(client_, Request{"GET", server_.url("/"), {{"X-Token", std::string(65534, 'v')}}});
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().message(),
              "value for HTTP header X-Token too long (65534 bytes, at most 65533)");
    EXPECT_TRUE(server_.requests().empty());

    server_.push(FakeReply::ok());
    auto tab = send(client_, Request{"GET", server_.url("/"), {{"X-Token", "a\tb"}}});
    ASSERT_TRUE(tab.ok()) << tab.error().message();
    EXPECT_EQ(server_.requests()[0].header("X-Token").value_or(""), "a\tb");
}

// Failure texts name the origin only: no path, query string or header value of the request.
TEST_F(HttpClientTest, ErrorsDoNotQuoteSecrets) {
    unsigned short port = server_.port();
    server_.stop();
    Request request{"GET",
                    "http://127.0.0.1:" + std::to_string(port) + "/signed/path?sig=SECRETSIG",
                    {{"Authorization", "Bearer SECRETTOKEN"}}};
    auto r = send(client_, request);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr("127.0.0.1:" + std::to_string(port)));
    EXPECT_THAT(r.error().chain_text(), Not(HasSubstr("SECRET")));
    EXPECT_THAT(r.error().chain_text(), Not(HasSubstr("/signed")));
}

// Only absolute http and https URLs are fetched.
TEST_F(HttpClientTest, UnsupportedUrlsAreRefused) {
    for (const char* url :
         {"ftp://127.0.0.1/x", "/relative", "http://", "not a url", "http://user:pw@127.0.0.1/"}) {
        auto r = get(url);
        EXPECT_FALSE(r.ok()) << url;
    }
}

// A port that would wrap around to the server's own, or text after the port, sends nothing at
// all: the URL is refused before any connection is made.
TEST_F(HttpClientTest, MalformedAuthoritySendsNothing) {
    const std::string port = std::to_string(server_.port());
    const std::string wrapped = std::to_string(server_.port() + 65536u);
    for (const std::string& url :
         {"http://127.0.0.1:" + wrapped + "/x", "http://127.0.0.1:" + port + ")evil/x"}) {
        server_.push(FakeReply::ok("answered"));
        Request request("GET", url, {{"Authorization", "Bearer SECRETTOKEN"}});
        auto r = send(client_, request);
        EXPECT_FALSE(r.ok()) << url;
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(server_.connections(), 0u);
}

// Fakes destroyed before their context ever ran leave no work behind that touches them later.
TEST(FakeServers, GoneBeforeTheContextRuns) {
    boost::asio::io_context ioc;
    { FakeHttpServer http(ioc); }
    { fakes::FakeRelay relay(ioc); }
    ioc.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(ioc.stopped());
}

}  // namespace
}  // namespace node::net
