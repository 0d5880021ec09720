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

// A port is 1 to 65535 in decimal and nothing else, and only a path may follow the authority: a
// number that would wrap to another port, or text that would become the request target, is refused.
TEST(HttpUrl, PortAndAuthorityForms) {
    struct Case {
        const char* url;
        int port;  // 0: refused with `error`
        const char* error;
    };
    const char* bad_port = "URL has an invalid port";
    const char* not_path = "URL has text after its host and port that is not a path";
    const Case cases[] = {
        {"http://127.0.0.1:65535/", 65535, nullptr},
        {"http://127.0.0.1:1", 1, nullptr},
        {"http://127.0.0.1:0080/x", 80, nullptr},
        {"http://127.0.0.1:/x", 0, bad_port},
        {"http://127.0.0.1:65536/", 0, bad_port},
        {"http://127.0.0.1:99999/", 0, bad_port},
        {"http://127.0.0.1:4294967377/", 0, bad_port},
        {"http://127.0.0.1:000000000000000000080/", 80, nullptr},
        {"http://127.0.0.1:0/", 0, bad_port},
        {"https://[::1]:70000/", 0, bad_port},
        {"http://127.0.0.1:18081)evil/x", 0, not_path},
        {"http://127.0.0.1)evil/x", 0, nullptr},
        {"http://h.test:80x/", 0, nullptr},
        {"http://h.test:+80/", 0, nullptr},
        {"http://h.test:-1/", 0, nullptr},
        {"http://h.test: 80/", 0, nullptr},
    };
    for (const Case& c : cases) {
        auto u = parse_http_url(c.url);
        if (c.port != 0) {
            ASSERT_TRUE(u.ok()) << c.url << ": " << u.error().message();
            EXPECT_EQ(u->port, c.port) << c.url;
            continue;
        }
        ASSERT_FALSE(u.ok()) << c.url << " read as port " << u->port << " target " << u->target;
        if (c.error != nullptr) {
            EXPECT_EQ(u.error().message(), c.error) << c.url;
        }
        EXPECT_EQ(u.error().message().find("evil"), std::string::npos) << c.url;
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
    for (const Case& c : cases)
        EXPECT_EQ(url_for_messages(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace node::net
