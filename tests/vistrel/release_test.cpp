#include "vistrel/release.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::vistrel {
namespace {

const std::string origin = "https://vistrel.example.com:8443";

// The download path gets one leading "/" when it lacks it; anything that could change the host,
// or smuggle a header through a line break, is refused before a request is made.
TEST(DownloadPath, StaysOnTheOrigin) {
    struct Case {
        const char* download_url;
        const char* expected;
    };
    const Case cases[] = {
        {"/releases/1.2.0/vistrel-executor", "/releases/1.2.0/vistrel-executor"},
        {"releases/exe", "/releases/exe"},
        {"", "/"},
        {"/exe?sig=abc", "/exe?sig=abc"},
        // Another host written into the manifest stays a path under the service's origin.
        {"//evil.example.com/exe", "//evil.example.com/exe"},
        {"https://evil.example.com/exe", "/https://evil.example.com/exe"},
        {"@evil.example.com/exe", "/@evil.example.com/exe"},
        {"/exe\r\nHost: evil.example.com", "Vistrel executor download URL is invalid"},
        {"/exe name", "Vistrel executor download URL is invalid"},
        {"/exe\t", "Vistrel executor download URL is invalid"},
        {"/exe\x7f", "Vistrel executor download URL is invalid"},
    };
    for (const Case& c : cases) {
        auto r = download_path(origin, c.download_url);
        std::string got = r.ok() ? *r : r.error().message();
        EXPECT_EQ(got, c.expected) << "download_url: " << c.download_url;
    }
}

// A version must name exactly one folder of its own inside the runtime folder: no path, no hidden
// name, no control character, and none of the names the runtime folder holds itself.
TEST(VersionName, NamesOneFolderOfItsOwn) {
    for (std::string ok : {"1.2.0", "2026.12-beta", "v1 final", "runtime.json.1", "runtime",
                           "runtime.tmp-x", "1.0-\xC3\xA9", "x.", "a..b"})
        EXPECT_TRUE(check_version_name(ok).ok()) << ok;
    for (std::string bad :
         {std::string(""), std::string("."), std::string(".."), std::string("..."),
          std::string(".hidden"), std::string("../x"), std::string("a/b"), std::string("a\0b", 3),
          std::string("1.0\n"), std::string("1\r2"), std::string("1\t2"), std::string("1\x7f"),
          std::string("1\xC2\x85"), std::string("runtime.json"),
          std::string("runtime.tmp-4242-17")}) {
        auto r = check_version_name(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(),
                  "Vistrel executor release version cannot name an install folder");
    }
}

TEST(SelectArtifact, ExactWordsInListOrder) {
    ReleaseManifest m;
    m.artifacts = {{"Linux", "arm64", 1, "a", "/a"},
                   {"linux", "arm64", 2, "b", "/b"},
                   {"linux", "arm64", 3, "c", "/c"},
                   {"linux", "amd64", 4, "d", "/d"}};
    auto arm = select_artifact(m, PlatformWords{"linux", "arm64"});
    ASSERT_TRUE(arm.ok());
    EXPECT_EQ(arm->byte_count, 2u);
    auto riscv = select_artifact(m, PlatformWords{"linux", "riscv64"});
    ASSERT_FALSE(riscv.ok());
    EXPECT_EQ(riscv.error().message(), "No Vistrel executor for linux riscv64");
    EXPECT_EQ(select_artifact(m, std::nullopt).error().message(),
              "No Vistrel executor for this system");
}

// The running build has its words on the systems the node is built for.
TEST(RunningPlatform, WordsOfThisBuild) {
    auto words = running_platform();
#if defined(__aarch64__)
    ASSERT_TRUE(words);
    EXPECT_EQ(words->architecture, "arm64");
#elif defined(__x86_64__)
    ASSERT_TRUE(words);
    EXPECT_EQ(words->architecture, "amd64");
#endif
    if (words) {
        EXPECT_EQ(words->platform, "linux");
    }
}

// Members in any order are read; another schema, a missing member or trailing text fail.
TEST(ReadManifest, SchemaAndShape) {
    auto ok = read_manifest(R"({"artifacts":[],"version":"1","x":0,
        "schema":"vistrel.executor.release.v1"} )");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->version, "1");

    EXPECT_EQ(read_manifest(R"({"schema":"vistrel.executor.release.v2","version":"1",
        "artifacts":[]})")
                  .error()
                  .message(),
              "Vistrel executor release manifest has an unsupported schema");
    EXPECT_EQ(read_manifest(R"({"schema":"vistrel.executor.release.v1","version":"1"})")
                  .error()
                  .message(),
              "error decoding response body: missing field `artifacts` at line 1 column 54");
    EXPECT_EQ(read_manifest("<html>").error().message(),
              "error decoding response body: expected value at line 1 column 1");
}

}  // namespace
}  // namespace node::vistrel
