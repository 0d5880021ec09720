#include "graph/cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "graph_test_support.hpp"

namespace node::graph {
namespace {

using fakes::FakeReply;
using node::testing::names_in;
using node::testing::read_file;
using node::testing::write_file;
using testing::bundle_file;
using testing::GraphTest;
using ::testing::HasSubstr;
using testing::sha;
namespace fs = std::filesystem;

// The cache folder: the override (even empty), else HOME's cache folder, else the temporary folder.
TEST(AssetCacheRoot, OverrideThenHomeThenTemp) {
    EXPECT_EQ(asset_cache_root(
                  Environment::fixed({{"QUORVANE_NODE_GRAPH_CACHE", "/c"}, {"HOME", "/h"}}, "/t")),
              fs::path("/c/assets/sha256"));
    EXPECT_EQ(asset_cache_root(Environment::fixed({{"QUORVANE_NODE_GRAPH_CACHE", ""}}, "/t")),
              fs::path("assets/sha256"));
    EXPECT_EQ(asset_cache_root(Environment::fixed({{"HOME", "/h"}}, "/t")),
              fs::path("/h/.cache/quor.vane-node/graph-assets-v1/sha256"));
    EXPECT_EQ(asset_cache_root(Environment::fixed({}, "/t")),
              fs::path("/t/quor.vane-node/graph-assets-v1/sha256"));
}

// The temporary name replaces the extension, sits beside the destination and is unique per
// process and moment.
TEST(TemporaryDownloadName, ReplacesTheExtension) {
    const std::string pid = std::to_string(::getpid());
    auto job = temporary_download_name("/b/job.json").string();
    EXPECT_THAT(job, ::testing::StartsWith("/b/job.download-" + pid + "-"));
    const std::string digest(64, 'c');
    auto entry = temporary_download_name("/c/" + digest).string();
    EXPECT_THAT(entry, ::testing::StartsWith("/c/" + digest + ".download-" + pid + "-"));
}

class CacheTest : public GraphTest {
protected:
    net::HttpClient client(const rt::Timings& timings = {}) {
        return relay_client(timings, ca_.cert_pem()).value();
    }

    core::Result<std::uint64_t> download(const fs::path& dest, const protocol::GraphBundleFile& f,
                                         const rt::Timings& timings = {}) {
        auto c = client(timings);
        return run(download_verified_file(c, pool_, dest, f));
    }

    core::Result<std::uint64_t> bundle(const std::vector<protocol::GraphBundleFile>& files,
                                       const fs::path& bundle_dir) {
        auto c = client();
        return run(download_bundle(c, pool_, files, bundle_dir, cache_dir()));
    }

    // The four description files, served in order, each with its own small content.
    std::vector<protocol::GraphBundleFile> description_files() {
        std::vector<protocol::GraphBundleFile> files;
        for (const char* name : {"job.json", "graph.json", "inputs.json", "assets.json"}) {
            std::string content = std::string("{\"file\":\"") + name + "\"}";
            files.push_back(bundle_file(name, server_.url(std::string("/") + name), content));
            contents_.push_back(content);
        }
        return files;
    }
    void serve_descriptions() {
        for (const auto& c : contents_)
            server_.push(FakeReply::ok(c));
    }

    std::vector<std::string> contents_;
};

// A verified download lands at its destination, replacing what was there, and leaves no
// temporary file.
TEST_F(CacheTest, VerifiedDownloadReplacesTheDestination) {
    fs::path dest = scratch_.path() / "b" / "job.json";
    write_file(dest, "old");
    server_.push(FakeReply::ok("{\"new\":1}"));
    auto n = download(dest, bundle_file("job.json", server_.url("/j"), "{\"new\":1}"));
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(*n, 9u);
    EXPECT_EQ(read_file(dest), "{\"new\":1}");
    EXPECT_EQ(names_in(dest.parent_path()), std::vector<std::string>{"job.json"});
    EXPECT_EQ(server_.requests().at(0).method, "GET");
    EXPECT_FALSE(server_.requests().at(0).header("Authorization"));
}

// Every failed download leaves nothing behind: wrong size either way, wrong digest, a body far
// beyond the announced size, a cut body, a status outside 2xx (redirects are not followed).
TEST_F(CacheTest, FailedDownloadsLeaveNoTemporaryFile) {
    const std::string content = "0123456789";
    struct Case {
        const char* what;
        FakeReply reply;
        std::string error;
    };
    const std::string verification = "graph bundle verification failed for job.json";
    FakeReply huge_no_length = FakeReply::large(64ull << 20);
    huge_no_length.no_length = true;
    // Without a length, more than announced and then silence: the download must stop at the
    // first piece that crosses the announced size instead of waiting for an end that never comes.
    FakeReply too_many_then_silence = FakeReply::stall_body(content + std::string(100000, 'x'), 0);
    too_many_then_silence.no_length = true;
    // A length above the announcement is refused at the head, before the stalled body.
    FakeReply announces_more = FakeReply::stall_body(content, 1ull << 30);
    const Case cases[] = {
        {"one byte longer", FakeReply::ok(content + "x"), verification},
        {"one byte shorter", FakeReply::ok(content.substr(1)), verification},
        {"other digest", FakeReply::ok("9876543210"), verification},
        {"far longer, no length", huge_no_length, verification},
        {"too many, then silence", too_many_then_silence, verification},
        {"announces more", announces_more, verification},
        {"cut body", FakeReply::cut_body("01234", 10), "body"},
        {"not found", FakeReply::with_status(404),
         "graph bundle download failed for job.json: 404 Not Found"},
        {"redirect", FakeReply::redirect(302, "https://elsewhere/"),
         "graph bundle download failed for job.json: 302 Found"},
    };
    fs::path dir = scratch_.path() / "b";
    for (const auto& c : cases) {
        server_.push(c.reply);
        auto n = download(dir / "job.json", bundle_file("job.json", server_.url("/j"), content));
        ASSERT_FALSE(n.ok()) << c.what;
        EXPECT_THAT(n.error().message(), HasSubstr(c.error)) << c.what;
        EXPECT_TRUE(names_in(dir).empty()) << c.what;
    }
}

// The inactivity limit ends only a download that stops moving: one that keeps arriving, slower in
// all than the limit, completes; an answer or a body that falls silent fails at the limit with a
// text naming the file, and leaves nothing behind.
TEST_F(CacheTest, InactivityLimitEndsOnlyAStall) {
    rt::Timings timings;
    timings.http_inactivity = std::chrono::milliseconds(150);
    const std::string content = "0123456789ab";
    const std::string stalled = "graph bundle download failed for job.json: HTTP request to " +
                                server_.url("") + " timed out";
    struct Case {
        const char* what;
        FakeReply reply;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"moving", FakeReply::trickle(content, 6, std::chrono::milliseconds(60)), std::nullopt},
        {"silent answer", FakeReply::stall(), stalled},
        {"silent body", FakeReply::stall_body(content.substr(0, 4), content.size()), stalled},
    };
    fs::path dir = scratch_.path() / "b";
    for (const auto& c : cases) {
        server_.push(c.reply);
        auto n = download(dir / "job.json",
                          bundle_file("job.json", server_.url("/j?sig=secret"), content), timings);
        if (!c.error) {
            ASSERT_TRUE(n.ok()) << c.what << ": " << n.error().message();
            EXPECT_EQ(*n, content.size());
            EXPECT_EQ(read_file(dir / "job.json"), content);
            fs::remove(dir / "job.json");
            continue;
        }
        ASSERT_FALSE(n.ok()) << c.what;
        EXPECT_EQ(n.error().message(), *c.error) << c.what;
        EXPECT_TRUE(names_in(dir).empty()) << c.what;
    }
}

// A first run downloads assets into the cache and hard-links them into the bundle; a second run
// finds them there and downloads only the description files.
TEST_F(CacheTest, SecondRunTakesAssetsFromTheCache) {
    const std::string asset = "asset bytes";
    auto files = description_files();
    files.push_back(bundle_file("assets/sha256/" + sha(asset), server_.url("/a"), asset));

    serve_descriptions();
    server_.push(FakeReply::ok(asset));
    fs::path first = scratch_.path() / "first";
    auto n = bundle(files, first);
    ASSERT_TRUE(n.ok()) << n.error().message();
    std::uint64_t descriptions = 0;
    for (const auto& c : contents_)
        descriptions += c.size();
    EXPECT_EQ(*n, descriptions + asset.size());
    fs::path entry = cache_dir() / sha(asset);
    EXPECT_EQ(read_file(entry), asset);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(entry.c_str(), &a), 0);
    ASSERT_EQ(::stat((first / "assets" / "sha256" / sha(asset)).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(read_file(first / "graph.json"), contents_[1]);

    serve_descriptions();
    fs::path second = scratch_.path() / "second";
    auto again = bundle(files, second);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, descriptions);
    EXPECT_EQ(server_.requests().size(), 9u);
    EXPECT_EQ(read_file(second / "assets" / "sha256" / sha(asset)), asset);
}

// A cache entry whose content was altered is deleted, downloaded again and then linked.
TEST_F(CacheTest, AlteredCacheEntryIsDownloadedAgain) {
    const std::string asset = "the real asset";
    write_file(cache_dir() / sha(asset), "tampered");
    auto files = description_files();
    files.insert(files.begin(),
                 bundle_file("assets/sha256/" + sha(asset), server_.url("/a"), asset));
    server_.push(FakeReply::ok(asset));
    serve_descriptions();
    auto n = bundle(files, scratch_.path() / "b");
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(read_file(cache_dir() / sha(asset)), asset);
    EXPECT_EQ(read_file(scratch_.path() / "b" / "assets" / "sha256" / sha(asset)), asset);
}

// A failed asset download leaves the cache without an entry or a leftover for that digest.
TEST_F(CacheTest, FailedAssetLeavesTheCacheClean) {
    const std::string asset = "expected";
    server_.push(FakeReply::ok("unexpected"));
    auto n = bundle({bundle_file("assets/sha256/" + sha(asset), server_.url("/a"), asset)},
                    scratch_.path() / "b");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message(),
              "graph bundle verification failed for assets/sha256/" + sha(asset));
    EXPECT_TRUE(names_in(cache_dir()).empty());
}

// A bundle without "assets.json" downloads the other three, then names the missing file; an
// empty bundle fails on "job.json".
TEST_F(CacheTest, CompletenessIsTestedAfterTheDownloads) {
    auto files = description_files();
    files.pop_back();
    serve_descriptions();
    auto n = bundle(files, scratch_.path() / "b");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message(), "graph bundle is missing assets.json");
    EXPECT_EQ(server_.requests().size(), 3u);
    auto empty = bundle({}, scratch_.path() / "c");
    EXPECT_EQ(empty.error().message(), "graph bundle is missing job.json");
}

// When a hard link cannot be made the entry is copied instead.
TEST_F(CacheTest, LinkFallsBackToCopy) {
    fs::path entry = scratch_.path() / "entry";
    write_file(entry, "content");
    fs::path dest = scratch_.path() / "dest";
    write_file(dest, "in the way");  // linking onto an existing name fails
    auto st = run(link_or_copy(pool_, entry, dest));
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(read_file(dest), "content");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(entry.c_str(), &a), 0);
    ASSERT_EQ(::stat(dest.c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    auto missing = run(link_or_copy(pool_, scratch_.path() / "absent", scratch_.path() / "d2"));
    EXPECT_FALSE(missing.ok());
}

// Identity comes from the bytes read; an empty file has size 0 and the digest of nothing.
TEST_F(CacheTest, FileIdentity) {
    write_file(scratch_.path() / "empty", "");
    auto id = run(file_identity(pool_, scratch_.path() / "empty"));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->size, 0u);
    EXPECT_EQ(id->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto missing = run(file_identity(pool_, scratch_.path() / "absent"));
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().message(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace node::graph
