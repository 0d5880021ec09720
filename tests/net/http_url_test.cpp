#include "net/http_url.hpp"

#include <gtest/gtest.h>

namespace node::net {
namespace {

// URLs give host, port, request target and Host header with scheme defaults, IPv6 brackets and
// no fragment.
TEST(HttpUrl, PartsOfAcceptedUrls) {
    struct Case {
        const char* url;
        const char* host;
        unsigned short port;
        const char* target;
        const char* host_header;
        const char* origin;
    };
    const Case cases[] = {
        {"https://Example.COM", "example.com", 443, "/", "example.com", "https://example.com:443"},
        {"http://127.0.0.1:80/x?a=1#frag", "127.0.0.1", 80, "/x?a=1", "127.0.0.1",
         "http://127.0.0.1:80"},
        {"http://[::1]:8080/a/b?c", "::1", 8080, "/a/b?c", "[::1]:8080", "http://[::1]:8080"},
        {"https://[::1]/", "::1", 443, "/", "[::1]", "https://[::1]:443"},
        {"https://h.test:8443/p%20q", "h.test", 8443, "/p%20q", "h.test:8443",
         "https://h.test:8443"},
    };
    for (const Case& c : cases) {
        auto u = parse_http_url(c.url);
        ASSERT_TRUE(u.ok()) << c.url << ": " << u.error().message();
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->target, c.target) << c.url;
        EXPECT_EQ(u->host_header(), c.host_header) << c.url;
        EXPECT_EQ(u->origin(), c.origin) << c.url;
    }
}

// Relative and absolute Locations resolve against the URL that answered.
TEST(HttpUrl, RedirectLocationsResolveAgainstTheBase) {
    auto base = parse_http_url("https://a.test/dir/page?q=1").value();
    const std::pair<const char*, const char*> cases[] = {
        {"other", "https://a.test/dir/other"},
        {"/root?x=2", "https://a.test/root?x=2"},
        {"//b.test/p", "https://b.test/p"},
        {"http://c.test:81/", "http://c.test:81/"},
    };
    for (const auto& [location, expected] : cases) {
        auto next = resolve_location(base, location);
        ASSERT_TRUE(next.ok()) << location;
        EXPECT_EQ(next->text, expected) << location;
    }
    EXPECT_FALSE(resolve_location(base, "ftp://d.test/").ok());
}

}  // namespace
}  // namespace node::net

namespace node::net {
namespace {

// Failure texts show a URL without the parts that carry secrets: query, fragment, user information.
TEST(HttpUrl, UrlForMessagesDropsSecrets) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"https://relay.example/up/file.png", "https://relay.example/up/file.png"},
        {"https://relay.example/up/file.png?X-Sig=abc&exp=1", "https://relay.example/up/file.png"},
        {"https://relay.example/a#frag", "https://relay.example/a"},
        {"https://user:pw@relay.example:8443/a?b", "https://relay.example:8443/a"},
        {"https://relay.example/a@b/c", "https://relay.example/a@b/c"},
        {"not a url?x", "not a url"},
    };
    for (const Case& c : cases) EXPECT_EQ(url_for_messages(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace node::net
