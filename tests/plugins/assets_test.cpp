/*
 * Checks how tool input assets become local files and how JSON arguments come to point at them.
 * The tests cover the steps separately: choosing a local file name, validating an index, rewriting
 * reference objects into path strings, and fetching over TLS from a fake server. An asset is known
 * throughout by its position counted from 0, while the number in its file name counts from 1, so
 * asset 0 is stored as 001-something. The fixtures work inside a sandbox folder, and GoogleTest
 * builds a new fixture for each test, so files and server state don't carry over between tests.
 */
#include "plugins/detail/assets.hpp"

#include "fakes/fake_http_server.hpp"
#include "fakes/test_ca.hpp"
#include "plugins/sandbox.hpp"
#include "support/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace node::plugins {
namespace {

namespace fs = std::filesystem;

using fakes::FakeHttpServer;
using fakes::FakeReply;
using node::testing::read_file;
using node::testing::write_file;
using ::testing::ElementsAre;
using testing::Sandbox;

// Marks an absent name or URL in the rows below. Absent and empty names both fall through to the
// URL, but a blank one does not.
std::optional<std::string> none;

// The local name: a number from 1 with three digits at least, "-", and the last component of the
// name (else of the URL without its query, else "asset.bin") mapped to a safe file name.
TEST(SafeAssetName, Table) {
    // The index counts from 0 and the expected number is one higher: 11 gives 012, and 999 gives
    // 1000, since three digits are a minimum and not a limit.
    struct Case {
        std::uint64_t index;
        std::optional<std::string> name;
        std::optional<std::string> url;
        std::string expected;
    };
    // The query has to go before the last component is taken, or "?sig=a/b" would yield "b".
    // Percent escapes are not decoded: "b%20c.png" only has its "%" replaced, giving "b_20c.png".
    // A name of two spaces is not empty, so it ends as asset.bin without trying the URL, whereas
    // "x/.." has no usable last component and does fall back to it. A two-byte UTF-8 letter
    // becomes a single underscore.
    const Case cases[] = {
        {0, "photo one.png", none, "001-photo_one.png"},
        {1, "photo one.png", none, "002-photo_one.png"},
        {0, none, "https://h/x/b%20c.png?sig=a/b", "001-b_20c.png"},
        {0, none, "https://host.example/?sig=1", "001-host.example"},
        {0, "  ", "https://h/good.png", "001-asset.bin"},
        {0, "", "https://h/good.png", "001-good.png"},
        {0, "../../etc/passwd", none, "001-passwd"},
        {0, "r\xC3\xA9sum\xC3\xA9.pdf", none, "001-r_sum_.pdf"},
        {0, "a/./", none, "001-a"},
        {0, "x/..", "https://h/from-url.bin", "001-from-url.bin"},
        {0, " padded ", none, "001-_padded_"},
        {0, none, none, "001-asset.bin"},
        {0, none, "https://h/ /?q", "001-asset.bin"},
        {11, "n", none, "012-n"},
        {999, "n", none, "1000-n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_asset_name(c.index, c.name, c.url), c.expected)
            << c.name.value_or("<none>") << " / " << c.url.value_or("<none>");
    }
}

// An index is a non-negative integer (no fraction, no exponent) below the number of assets.
TEST(AssetIndex, Table) {
    struct Case {
        json::Value value;
        std::string error;  // empty: accepted
    };
    // The JSON number's own type decides, so 1.0 is refused although it equals 1. With 2 assets
    // the last valid index is 1, which makes 2 the boundary row.
    const Case cases[] = {
        {json::Value(1), ""},
        {json::Value(1.0), "$asset must be a non-negative integer"},
        {json::Value(-1), "$asset must be a non-negative integer"},
        {json::Value("1"), "$asset must be a non-negative integer"},
        {json::Value(nullptr), "$asset must be a non-negative integer"},
        {json::Value(5), "$asset index 5 is out of range for 2 assets"},
        {json::Value(2), "$asset index 2 is out of range for 2 assets"},
    };
    for (const auto& c : cases) {
        // The second argument is the label that opens the error text, which lets directory
        // references report the same faults under their own key.
        auto index = asset_index(c.value, "$asset", 2);
        if (c.error.empty()) {
            EXPECT_TRUE(index.ok()) << json::words(c.value);
        } else {
            ASSERT_FALSE(index.ok()) << json::words(c.value);
            EXPECT_EQ(index.error().message(), c.error);
        }
    }
}

// The position of a file in paths_ is its asset index: 0 is the file holding "A", 1 the one
// holding "B".
class References : public ::testing::Test {
protected:
    References() {
        auto inputs = box_.root() / "inputs";
        write_file(inputs / "001-a.png", "A");
        write_file(inputs / "002-b.txt", "B");
        paths_ = {inputs / "001-a.png", inputs / "002-b.txt"};
    }
    // Rewrites v in place, so tests inspect the same value after the call.
    core::Status resolve(json::Value& v) { return resolve_asset_references(v, paths_, groups()); }
    // Only names the folder and does not create it; a test relies on this to show that plain
    // references leave no group folder behind.
    fs::path groups() const { return box_.root() / "input-groups"; }

    Sandbox box_;
    std::vector<fs::path> paths_;
};

// A one-member object {"$asset": i} becomes the i-th path; an object with a second member is no
// reference and stays as it is; the rewriting reaches into arrays and objects.
TEST_F(References, AssetReferencesBecomePaths) {
    auto parsed = json::parse_value(R"({"list": [{"$asset": 0}, {"$asset": 0, "keep": 1}],
        "deep": {"x": {"$asset": 1}}, "n": 3})");
    ASSERT_TRUE(parsed.ok());
    json::Value v = *parsed;
    ASSERT_TRUE(resolve(v).ok());
    json::Value expected = json::Object{
        {"list", json::Array{paths_[0].string(), json::Object{{"$asset", 0}, {"keep", 1}}}},
        {"deep", json::Object{{"x", paths_[1].string()}}},
        {"n", 3}};
    EXPECT_EQ(v, expected);
    EXPECT_FALSE(fs::exists(groups()));
}

// {"$assetDirectory": [1, 0]} becomes the folder group-1-0 holding both downloads under their own
// names; an index named twice is linked once.
TEST_F(References, DirectoryReferenceMakesAGroupFolder) {
    // The folder name repeats the list as written, duplicates included, so 1, 0, 1 gives
    // group-1-0-1 even though asset 1 appears in it once.
    json::Value v = json::Array{json::Object{{"$assetDirectory", json::Array{1, 0, 1}}}};
    ASSERT_TRUE(resolve(v).ok());
    auto group = groups() / "group-1-0-1";
    EXPECT_EQ(v, json::Value(json::Array{group.string()}));
    EXPECT_EQ(read_file(group / "001-a.png"), "A");
    EXPECT_EQ(read_file(group / "002-b.txt"), "B");
}

// Malformed references fail with their texts.
TEST_F(References, MalformedReferencesFail) {
    struct Case {
        std::string input;
        std::string error;
    };
    // One valid index does not rescue a list: [0, 7] fails on the 7. The last two rows show that
    // errors inside arrays and objects reach the caller unchanged.
    const Case cases[] = {
        {R"({"$assetDirectory": 1})", "$assetDirectory must be an array of asset indices"},
        {R"({"$assetDirectory": []})", "$assetDirectory must contain at least one asset index"},
        {R"({"$assetDirectory": [0, 7]})", "$assetDirectory index 7 is out of range for 2 assets"},
        {R"({"$assetDirectory": [0.5]})", "$assetDirectory must be a non-negative integer"},
        {R"([{"$asset": 1.0}])", "$asset must be a non-negative integer"},
        {R"({"a": {"$asset": 5}})", "$asset index 5 is out of range for 2 assets"},
    };
    for (const auto& c : cases) {
        auto v = json::parse_value(c.input);
        ASSERT_TRUE(v.ok());
        auto status = resolve(*v);
        ASSERT_FALSE(status.ok()) << c.input;
        EXPECT_EQ(status.error().message(), c.error);
    }
}

// A folder among the asset paths cannot go into a group folder.
TEST_F(References, NestedFolderIsRefused) {
    fs::create_directories(box_.root() / "folder");
    // Index 0 is valid for this one-entry list, so the failure comes from the entry being a
    // folder.
    std::vector<fs::path> paths = {box_.root() / "folder"};
    json::Value v = json::Object{{"$assetDirectory", json::Array{0}}};
    auto status = resolve_asset_references(v, paths, groups());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "asset directory references cannot contain nested directories");
}

class Downloads : public ::testing::Test {
protected:
    core::Result<std::vector<fs::path>> download(const std::vector<protocol::ToolInputAsset>& a) {
        // The client is given the test CA's certificate so that it accepts the fake server's
        // certificate for 127.0.0.1.
        auto client = net::HttpClient::make_transfer(rt::Timings{}, ca_.cert_pem()).value();
        fs::create_directories(inputs());
        // The client's task runs on the same io_context as the fake server, so driving it lets
        // both sides make progress.
        return node::testing::run_task(ioc_, materialize_tool_assets(client, a, inputs(), nullptr));
    }
    fs::path inputs() const { return box_.root() / "inputs"; }
    static protocol::ToolInputAsset asset(std::optional<std::string> name,
                                          std::optional<std::string> url,
                                          std::optional<std::string> path = std::nullopt) {
        protocol::ToolInputAsset a;
        a.name = std::move(name);
        a.url = std::move(url);
        a.path = std::move(path);
        return a;
    }

    Sandbox box_;
    boost::asio::io_context ioc_;
    fakes::TestCa ca_ = fakes::TestCa::make();
    // Must stay declared after ioc_ and ca_: members are initialized in declaration order, and
    // this initializer uses both.
    FakeHttpServer server_{ioc_, ca_.issue({"127.0.0.1"})};
};

// Every asset is fetched in order into its own numbered file, also when two share a name.
TEST_F(Downloads, SameNamesGetNumberedFiles) {
    server_.push(FakeReply::ok("first"));
    server_.push(FakeReply::large(200000));
    auto paths = download({asset("photo one.png", server_.url("/a?sig=1")),
                           asset("photo one.png", server_.url("/b"))});
    ASSERT_TRUE(paths.ok()) << paths.error().message();
    EXPECT_THAT(*paths,
                ElementsAre(inputs() / "001-photo_one.png", inputs() / "002-photo_one.png"));
    EXPECT_EQ(read_file((*paths)[0]), "first");
    std::string big = read_file((*paths)[1]);
    // Stops the test on a short file, because the next check reads the byte at index 199999.
    ASSERT_EQ(big.size(), 200000u);
    EXPECT_EQ(big[199999], fakes::generated_byte(199999));
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(server_.requests()[0].target, "/a?sig=1");
    EXPECT_FALSE(server_.requests()[0].header("Authorization"));
}

// An asset that cannot be fetched fails the downloads with its index counted from 0; a redirect is
// not followed; a workstation path, a missing URL and a plain-http URL are refused unfetched.
TEST_F(Downloads, FailureTexts) {
    struct Case {
        std::vector<FakeReply> replies;
        std::vector<protocol::ToolInputAsset> assets;
        std::string error;
        // Requests that reach the server in this row alone, which shows whether an asset was
        // refused before or after contacting it.
        std::size_t requests;
    };
    auto ok = [this] { return asset("x", server_.url("/ok")); };
    // Assets are checked as their turn comes: in the third row two downloads succeed before asset
    // 2 is refused, hence 2 requests. The redirect row counts 1 because the target is never
    // fetched. A leading space is not trimmed, so that URL does not count as HTTPS. Rows that
    // expect no request queue no reply, which would otherwise be left for the next row.
    const std::vector<Case> cases = {
        {{FakeReply::with_status(404)},
         {asset("x", server_.url("/gone"))},
         "tool input asset 0 download failed: 404 Not Found",
         1},
        {{FakeReply::redirect(302, server_.url("/elsewhere"))},
         {asset("x", server_.url("/r"))},
         "tool input asset 0 download failed: 302 Found",
         1},
        {{FakeReply::ok(), FakeReply::ok()},
         {ok(), ok(), asset("x", "http://127.0.0.1/plain")},
         "tool input asset 2 must use HTTPS",
         2},
        {{}, {asset("x", " " + server_.url("/lead"))}, "tool input asset 0 must use HTTPS", 0},
        {{},
         {asset("x", server_.url("/p"), "/home/me/file.png")},
         "tool input asset 0 supplied a workstation path; relay inputs must use signed URLs",
         0},
        {{}, {asset("x", "  ")}, "tool input asset 0 has no url or path", 0},
        {{}, {asset("x", std::nullopt, " ")}, "tool input asset 0 has no url or path", 0},
    };
    for (const auto& c : cases) {
        // The server is shared by all rows and its request list keeps growing, so each row
        // compares the difference.
        std::size_t before = server_.requests().size();
        for (const auto& r : c.replies)
            server_.push(r);
        auto paths = download(c.assets);
        ASSERT_FALSE(paths.ok()) << c.error;
        EXPECT_EQ(paths.error().message(), c.error);
        EXPECT_EQ(server_.requests().size() - before, c.requests) << c.error;
    }
}

// A blank workstation path beside a URL is no workstation path.
TEST_F(Downloads, BlankPathIsIgnored) {
    server_.push(FakeReply::ok("data"));
    auto paths = download({asset(std::nullopt, server_.url("/file.bin"), "  ")});
    ASSERT_TRUE(paths.ok()) << paths.error().message();
    EXPECT_EQ(read_file((*paths)[0]), "data");
}

}  // namespace
}  // namespace node::plugins
