/*
 * Checks what may pass between the embedded page and the outside: which addresses may open in the
 * browser, which URIs count as the page's own, which embedded name and content type a request path
 * leads to, and how a command call is answered. Address and path cases are lists walked in a loop
 * that prints the failing input. The tests share no state, so they can run in any order.
 */
#include "ui/page_rules.hpp"

#include <gtest/gtest.h>

#include "embedded/fixture_page.hpp"
#include "ui/assets.hpp"
#include "ui/reply.hpp"

namespace {

using node::ui::asset_path_for;
using node::ui::check_openable_url;
using node::ui::is_own_page_uri;

// Only absolute https addresses with a host go to the browser; every other scheme fails.
TEST(UrlRule, OnlyHttpsAddresses) {
    for (const char* url :
         {"https://example.com", "https://example.com/a?b=c#d", "HTTPS://Example.com/",
          "https://user@example.com:8443/x", "https://[::1]/"}) {
        EXPECT_TRUE(check_openable_url(url).ok()) << url;
    }
    struct Case {
        const char* url;
        const char* error;
    };
    // The message tells which check refused. "/relative" and the empty text have no https scheme
    // and get the first one; "https:example.com" has the scheme but no "//" before a host and gets
    // the second. A leading space also expects the second.
    const Case refused[] = {
        {"http://example.com/", "only https addresses can be opened"},
        {"file:///etc/passwd", "only https addresses can be opened"},
        {"javascript:alert(1)", "only https addresses can be opened"},
        {"quorvane-node://app/index.html", "only https addresses can be opened"},
        {"mailto:a@example.com", "only https addresses can be opened"},
        {"/relative", "only https addresses can be opened"},
        {"", "only https addresses can be opened"},
        {"https:example.com", "invalid URL"},
        {"https:///path", "invalid URL"},
        {"https://exa mple.com/", "invalid URL"},
        {" https://example.com/", "invalid URL"},
        {"https://example.com/\n", "invalid URL"},
        {"https://example.com/%zz", "invalid URL"},
    };
    for (const Case& c : refused) {
        const auto status = check_openable_url(c.url);
        // ASSERT leaves the test here, so error() is never read from a status that is ok.
        ASSERT_FALSE(status.ok()) << c.url;
        EXPECT_EQ(status.error().message(), c.error) << c.url;
    }
}

// The window and the bridge accept our own origin only; look-alike hosts and other schemes are out.
TEST(PageRules, OwnPageOrigin) {
    EXPECT_EQ(node::ui::page_uri("index.html"), "quorvane-node://app/index.html");
    for (const char* uri : {"quorvane-node://app/", "quorvane-node://app/index.html",
                            "quorvane-node://app/a/b.js?x#y"}) {
        EXPECT_TRUE(is_own_page_uri(uri)) << uri;
    }
    for (const char* uri :
         {"quorvane-node://app", "quorvane-node://app.evil/", "quorvane-node://app@evil/",
          "quorvane-node://other/index.html", "https://app/", "about:blank", "data:text/html,x",
          "file:///index.html", ""}) {
        EXPECT_FALSE(is_own_page_uri(uri)) << uri;
    }
}

// Request paths map to embedded names: "/" is the page, escapes are decoded, and paths that cannot
// name a file are refused.
TEST(PageRules, RequestPathToAsset) {
    EXPECT_EQ(asset_path_for("/", "index.html"), "index.html");
    EXPECT_EQ(asset_path_for("", "index.html"), "index.html");
    EXPECT_EQ(asset_path_for("/assets/app.js", "index.html"), "assets/app.js");
    EXPECT_EQ(asset_path_for("/my%20file.css", "index.html"), "my file.css");
    // Segments have to be judged after decoding, since "%2e%2e" turns into ".." and "%00" into a
    // zero byte. "%2" is cut short, "%zz" is not hex, and "/a//b" and "/dir/" contain an empty
    // segment.
    for (const char* bad :
         {"/../etc/passwd", "/a/./b", "/a//b", "/dir/", "/%00", "/%2", "/%zz", "/%2e%2e/x"}) {
        EXPECT_EQ(asset_path_for(bad, "index.html"), std::nullopt) << bad;
    }
}

// Each file kind of a page bundle gets its type; the table built at compile time holds the files.
TEST(Assets, ContentTypesAndEmbeddedTable) {
    EXPECT_EQ(node::ui::content_type_for("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(node::ui::content_type_for("assets/app.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(node::ui::content_type_for("a/style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(node::ui::content_type_for("icon.svg"), "image/svg+xml");
    EXPECT_EQ(node::ui::content_type_for("font.woff2"), "font/woff2");
    EXPECT_EQ(node::ui::content_type_for("README"), "application/octet-stream");
    EXPECT_EQ(node::ui::content_type_for(".hidden"), "application/octet-stream");
    EXPECT_EQ(node::ui::content_type_for("dir.d/file"), "application/octet-stream");

    const node::ui::AssetTable& table = node::ui::embedded::fixture_page();
    const node::ui::EmbeddedFile* page = table.find("index.html");
    ASSERT_NE(page, nullptr);
    // The view takes its length from the table, so the bytes need no terminating zero.
    const std::string_view text(reinterpret_cast<const char*>(page->bytes.data()),
                                page->bytes.size());
    EXPECT_TRUE(text.starts_with("<!doctype html>"));
    EXPECT_TRUE(text.ends_with("</html>\n"));
    EXPECT_NE(table.find("app.js"), nullptr);
    EXPECT_EQ(table.find("missing.js"), nullptr);
}

// A reply is delivered once: the first answer wins, and a call dropped unanswered fails.
TEST(Reply, FirstAnswerWinsAndDroppedCallFails) {
    // Declared outside both scopes because the callbacks write to it by reference, the second one
    // only while its Reply is destroyed.
    std::vector<std::pair<bool, std::string>> got;
    {
        node::ui::Reply reply(
            [&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
        // Copies share one answer: once copy has answered, fail on reply adds nothing and reply
        // counts as answered.
        node::ui::Reply copy = reply;
        copy.ok("[1]");
        reply.fail("late");
        EXPECT_TRUE(reply.answered());
    }
    {
        node::ui::Reply dropped(
            [&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<bool, std::string>{true, "[1]"}));
    EXPECT_EQ(got[1], (std::pair<bool, std::string>{false, "command ended without a reply"}));
}

}  // namespace
