#include "net/detail/http_redirect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace node::net {
namespace {

// How the return value of next_redirect is read: response is a success holding an empty optional,
// follow is a success holding a Redirect, and fail is an error.
enum class Outcome { response, follow, fail };

// One answer to a POST with a body and credentials, sent to `base` after `followed` redirects.
struct Case {
    // The table rows fill rule, status and location by position, so these three must stay first
    // and in this order. The later members have default initializers and may be left out of a row.
    const char* rule;
    unsigned status;
    // With nullopt the answer gets no Location header at all, which is different from a header
    // with an empty value.
    std::optional<std::string> location;
    Outcome outcome = Outcome::response;
    // follow: the next URL; fail: the failure text (a prefix of it when `prefix` is set).
    std::string expected = {};
    // follow: the next request's method, whether it keeps the body, and its header names in order.
    std::string method = {};
    // Expected on the next request; sent_body below is the input side. A 302 row has sent_body
    // true and body false, because the switch to GET drops the body.
    bool body = false;
    std::vector<std::string> headers = {};
    std::string sent_method = "POST";
    bool sent_body = true;
    std::string base = "http://a.test/start";
    unsigned followed = 0;
    unsigned max_redirects = 10;
    bool https_only = false;
    bool prefix = false;

    // Like the other modifiers, this changes a copy and returns it by value, so calls can be
    // chained on a temporary inside the const table. follows and fails both set outcome and
    // expected, so a row uses one of them; the rest touch separate fields and may come in any
    // order.
    Case follows(std::string url, std::string m, bool b, std::vector<std::string> h) const {
        Case c = *this;
        c.outcome = Outcome::follow;
        c.expected = std::move(url);
        c.method = std::move(m);
        c.body = b;
        c.headers = std::move(h);
        return c;
    }
    // is_prefix suits messages whose tail is not fixed by the test, such as the detail after
    // "redirect with an invalid Location: ".
    Case fails(std::string text, bool is_prefix = false) const {
        Case c = *this;
        c.outcome = Outcome::fail;
        c.expected = std::move(text);
        c.prefix = is_prefix;
        return c;
    }
    Case sending(std::string m, bool b) const {
        Case c = *this;
        c.sent_method = std::move(m);
        c.sent_body = b;
        return c;
    }
    Case from(std::string url, bool only_https) const {
        Case c = *this;
        c.base = std::move(url);
        c.https_only = only_https;
        return c;
    }
    // n counts the redirects already taken before this answer. With a limit of 10, after(9) may
    // still follow one more and after(10) fails. A limit of 0 is a separate case: after(0, 0)
    // expects the redirect itself as the response, not an error.
    Case after(unsigned n, unsigned limit = 10) const {
        Case c = *this;
        c.followed = n;
        c.max_redirects = limit;
        return c;
    }
};

// Must list the names that sent() adds, in the same order, since the test compares whole vectors.
// The three lists below are this one with the content headers, the credentials or both taken out.
const std::vector<std::string> kAll = {"Authorization", "Proxy-Authorization", "Cookie",
                                       "Content-Type",  "Content-Length",      "Accept"};
const std::vector<std::string> kNoContent = {"Authorization", "Proxy-Authorization", "Cookie",
                                             "Accept"};
// Expected for a 307 to another origin when no body was sent: the credentials go, but the content
// headers stay because the method is not rewritten.
const std::vector<std::string> kNoCredentials = {"Content-Type", "Content-Length", "Accept"};
const std::vector<std::string> kAcceptOnly = {"Accept"};

Request sent(const Case& c) {
    // The content headers are present even when the row sends no body, so the HEAD row also shows
    // that a 303 removes them. Content-Length matches the four bytes of "data".
    Headers headers = {{"Authorization", "Bearer secret"},
                       {"Proxy-Authorization", "Basic p"},
                       {"Cookie", "session=1"},
                       {"Content-Type", "text/plain"},
                       {"Content-Length", "4"},
                       {"Accept", "*/*"}};
    // Left default-constructed when the row sends none, which has_body must report as no body.
    RequestBody body;
    if (c.sent_body)
        body = std::string("data");
    return Request(c.sent_method, c.base, std::move(headers), std::move(body));
}

ResponseHead answer(const Case& c) {
    ResponseHead head;
    head.status = c.status;
    // An unrelated header comes first and "location" is in lower case, so the lookup has to go by
    // name and ignore case.
    head.headers.push_back({"Server", "test"});
    if (c.location)
        head.headers.push_back({"location", *c.location});
    return head;
}

std::vector<std::string> header_names(const Headers& headers) {
    std::vector<std::string> names;
    for (const Header& h : headers)
        names.push_back(h.name);
    return names;
}

// Which answers are followed, where to and with what request: 301, 302 and 303 go on as GET (HEAD
// stays HEAD) without body or content headers, 307 and 308 keep method and body but never carry a
// body to another origin, credentials stay on the same origin only (scheme, host and port), and
// the limit, a bad Location and a step away from https end the request.
TEST(HttpRedirect, NextRequestFollowsTheRules) {
    using enum Outcome;
    // Rows without a modifier keep the default outcome, response.
    const Case cases[] = {
        {"a success is the response", 200, "/next"},
        {"304 is not followed", 304, "/next"},
        {"300 is not followed", 300, "/next"},
        {"a redirect without Location is the response", 302, std::nullopt},
        Case{"a client that follows none returns the redirect", 301, "/next"}.after(0, 0),
        Case{"301 relative Location, as GET", 301, "/next?q=1"}.follows("http://a.test/next?q=1",
                                                                        "GET", false, kNoContent),
        Case{"302 as GET", 302, "/next"}.follows("http://a.test/next", "GET", false, kNoContent),
        Case{"303 as GET", 303, "/next"}.follows("http://a.test/next", "GET", false, kNoContent),
        Case{"303 keeps HEAD", 303, "/next"}
            .sending("HEAD", false)
            .follows("http://a.test/next", "HEAD", false, kNoContent),
        Case{"307 keeps method and body, path-relative", 307, "next"}.follows("http://a.test/next",
                                                                              "POST", true, kAll),
        Case{"308 keeps method and body, absolute", 308, "http://a.test/other"}.follows(
            "http://a.test/other", "POST", true, kAll),
        Case{"302 to another host drops the credentials", 302, "http://b.test/x"}.follows(
            "http://b.test/x", "GET", false, kAcceptOnly),
        Case{"another port is another origin", 302, "http://a.test:8080/"}.follows(
            "http://a.test:8080/", "GET", false, kAcceptOnly),
        Case{"another scheme is another origin", 302, "https://a.test/"}.follows(
            "https://a.test/", "GET", false, kAcceptOnly),
        Case{"the default port written out is the same origin", 302, "http://a.test:80/x"}.follows(
            "http://a.test:80/x", "GET", false, kNoContent),
        Case{"307 without a body to another origin", 307, "http://b.test/x"}
            .sending("GET", false)
            .follows("http://b.test/x", "GET", false, kNoCredentials),
        Case{"307 with a body to another origin", 307, "http://b.test/x"}.fails(
            "redirect from http://a.test:80 to http://b.test:80 would resend the request body; "
            "not followed"),
        Case{"308 with a body to another origin", 308, "https://a.test/x"}.fails(
            "redirect from http://a.test:80 to https://a.test:443 would resend the request body; "
            "not followed"),
        Case{"the last allowed redirect", 302, "/next"}.after(9).follows("http://a.test/next",
                                                                         "GET", false, kNoContent),
        Case{"one redirect beyond the limit", 302, "/next"}.after(10).fails(
            "too many redirects (more than 10) from http://a.test:80"),
        Case{"the limit is checked before the Location", 302, "http://[bad"}.after(2, 2).fails(
            "too many redirects (more than 2) from http://a.test:80"),
        Case{"a Location that is no URL reference", 302, "http://[bad"}.fails(
            "redirect with an invalid Location: ", true),
        Case{"a Location with another scheme", 302, "ftp://a.test/file"}.fails(
            "unsupported URL scheme (only http and https are fetched)"),
        Case{"an https-only client refuses a step to http", 302, "http://a.test/"}
            .from("https://a.test/", true)
            .fails("redirect from https://a.test:443 leads away from https://"),
        Case{"an https-only client follows https", 302, "/next"}
            .from("https://a.test/", true)
            .follows("https://a.test/next", "GET", false, kNoContent),
    };
    for (const Case& c : cases) {
        // Adds the row's rule to failure output. A failing ASSERT leaves the whole test, so later
        // rows do not run; a failing EXPECT lets the loop go on.
        SCOPED_TRACE(c.rule);
        ClientOptions options;
        options.max_redirects = c.max_redirects;
        options.https_only = c.https_only;
        auto url = parse_http_url(c.base);
        ASSERT_TRUE(url.ok());
        auto next = next_redirect(sent(c), *url, answer(c), options, c.followed);
        switch (c.outcome) {
            case response:
                ASSERT_TRUE(next.ok()) << next.error().message();
                // Success with an empty optional means there is nothing to follow and the caller
                // keeps the answer.
                EXPECT_FALSE(next->has_value());
                break;
            case fail:
                ASSERT_FALSE(next.ok());
                if (c.prefix) {
                    // A message shorter than the expected prefix is compared whole and fails the
                    // check; substr from position 0 does not throw.
                    EXPECT_EQ(next.error().message().substr(0, c.expected.size()), c.expected);
                } else {
                    EXPECT_EQ(next.error().message(), c.expected);
                }
                break;
            case follow:
                ASSERT_TRUE(next.ok()) << next.error().message();
                ASSERT_TRUE(next->has_value());
                // The first star opens the result and the second the optional, so both ASSERTs
                // above must come first. This declaration is legal without braces because follow
                // is the last label; a case added after it would jump over the initialization and
                // not compile.
                const Redirect& r = **next;
                // The parsed URL and the URL text inside the request must name the same target.
                EXPECT_EQ(r.url.text, c.expected);
                EXPECT_EQ(r.request.url, c.expected);
                EXPECT_EQ(r.request.method, c.method);
                EXPECT_EQ(has_body(r.request.body), c.body);
                // Compares names, count and order, so a dropped, added or moved header fails the
                // row; values are not compared.
                EXPECT_EQ(header_names(r.request.headers), c.headers);
                break;
        }
    }
}

}  // namespace
}  // namespace node::net
