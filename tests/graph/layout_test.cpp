#include "graph/detail/layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "graph_test_support.hpp"

namespace node::graph {
namespace {

using node::testing::write_file;
using testing::GraphTest;
namespace fs = std::filesystem;

const std::string kDigest(64, 'a');

// Job ids are one harmless folder name: ASCII letters, digits and "-", not starting with "-".
TEST(JobId, AcceptsOnlyPlainNames) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"a", true},        {std::string(128, 'x'), true},
        {"", false},        {std::string(129, 'x'), false},
        {"-job", false},    {"job-", true},
        {"job_1", false},   {"job.1", false},
        {"a/b", false},     {"caf\xC3\xA9", false},
        {"Job-42-x", true}, {"a b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_job_id(c.id), c.valid) << c.id;
}

// The limit variable takes a plain unsigned decimal above 0 (one "+" allowed); anything else
// gives the default of 100 GiB.
TEST(BundleLimit, ReadsOnlyPlainPositiveNumbers) {
    struct Case {
        const char* value;  // nullptr: unset
        std::uint64_t limit;
    };
    const Case cases[] = {
        {nullptr, kDefaultBundleLimit},
        {"0", kDefaultBundleLimit},
        {"abc", kDefaultBundleLimit},
        {"-5", kDefaultBundleLimit},
        {" 5000", kDefaultBundleLimit},
        {"", kDefaultBundleLimit},
        {"+5000", 5000},
        {"5000", 5000},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", kDefaultBundleLimit},
        {"\xFF", kDefaultBundleLimit},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> vars;
        if (c.value)
            vars.emplace_back("QUORVANE_NODE_MAX_GRAPH_BUNDLE_BYTES", c.value);
        EXPECT_EQ(bundle_limit(Environment::fixed(vars, "/tmp")), c.limit)
            << (c.value ? c.value : "<unset>");
    }
}

// A total equal to the limit passes, one byte more names both numbers; free space must cover the
// total plus 1 GiB exactly.
TEST(BundleCapacity, LimitAndFreeSpaceBoundaries) {
    const std::uint64_t gib = kFreeSpaceReserve;
    EXPECT_TRUE(check_bundle_capacity(5000, 5000, 5000 + gib).ok());
    auto over = check_bundle_capacity(5001, 5000, 1ull << 62);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(),
              "graph bundle requires 5001 bytes, above the node limit of 5000 bytes");
    EXPECT_TRUE(check_bundle_capacity(100, 1000, 100 + gib).ok());
    auto short_of_space = check_bundle_capacity(100, 1000, 100 + gib - 1);
    ASSERT_FALSE(short_of_space.ok());
    EXPECT_EQ(short_of_space.error().message(),
              "graph bundle requires 100 bytes but the node has only " +
                  std::to_string(100 + gib - 1) + " bytes available");
    // The reserve saturates instead of wrapping around.
    EXPECT_FALSE(check_bundle_capacity(~0ull, ~0ull, ~0ull - 1).ok());
}

// Sizes that do not fit 64 bits together fail before the limit is looked at.
TEST(BundleCapacity, OverflowIsRefused) {
    protocol::GraphBundleFile big;
    big.size_bytes = ~0ull;
    auto st = validate_bundle_capacity({big, big}, "/", Environment::fixed({}, "/tmp"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "graph bundle size overflow");
    auto limited = validate_bundle_capacity(
        {big}, "/", Environment::fixed({{"QUORVANE_NODE_MAX_GRAPH_BUNDLE_BYTES", "10"}}, "/tmp"));
    ASSERT_FALSE(limited.ok());
    EXPECT_THAT(limited.error().message(),
                ::testing::HasSubstr("above the node limit of 10 bytes"));
}

// Bundle paths: the digest rule first, then plain components, then the exact table of names.
TEST(BundlePath, TableOfPaths) {
    struct Case {
        std::string path;
        std::string sha256;
        std::string error;  // empty: accepted
    };
    const std::string own = std::string(64, 'b');
    const Case cases[] = {
        {"job.json", kDigest, ""},
        {"graph.json", kDigest, ""},
        {"inputs.json", kDigest, ""},
        {"assets.json", kDigest, ""},
        {"assets/sha256/" + own, own, ""},
        {"assets/sha256/" + own, kDigest, "unsupported graph bundle path: assets/sha256/" + own},
        {"assets//sha256/" + own, own, "unsupported graph bundle path: assets//sha256/" + own},
        {"assets/sha256/" + own + "0", own,
         "unsupported graph bundle path: assets/sha256/" + own + "0"},
        {"job.json", std::string(64, 'A'), "invalid SHA-256 digest"},
        {"job.json", std::string(63, 'a'), "invalid SHA-256 digest"},
        {"../job.json", std::string(63, 'a'), "invalid SHA-256 digest"},
        {"./job.json", kDigest, "invalid graph bundle path: ./job.json"},
        {"../job.json", kDigest, "invalid graph bundle path: ../job.json"},
        {"/job.json", kDigest, "invalid graph bundle path: /job.json"},
        {"assets/../job.json", kDigest, "invalid graph bundle path: assets/../job.json"},
        {"Job.json", kDigest, "unsupported graph bundle path: Job.json"},
        {"job.json/", kDigest, "unsupported graph bundle path: job.json/"},
        {"run.json", kDigest, "unsupported graph bundle path: run.json"},
    };
    for (const auto& c : cases) {
        auto r = validate_bundle_path(c.path, c.sha256);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
            EXPECT_EQ(r->string(), c.path);
        } else {
            ASSERT_FALSE(r.ok()) << c.path;
            EXPECT_EQ(r.error().message(), c.error) << c.path;
        }
    }
}

// Admission refuses a path given twice and a URL that is not lowercase "https://"; completeness
// names the first description file never admitted.
TEST(BundleAdmission, DuplicatesUrlsAndCompleteness) {
    auto file = [](std::string path, std::string url) {
        protocol::GraphBundleFile f;
        f.path = std::move(path);
        f.url = std::move(url);
        f.sha256 = kDigest;
        return f;
    };
    BundleAdmission admission;
    EXPECT_EQ(admission.check_complete().error().message(), "graph bundle is missing job.json");
    ASSERT_TRUE(admission.admit(file("job.json", "https://x/j")).ok());
    auto again = admission.admit(file("job.json", "https://x/j"));
    EXPECT_EQ(again.error().message(), "duplicate graph bundle path: job.json");
    for (const char* url : {"http://x/g", "HTTPS://x/g", "ftp://x"}) {
        BundleAdmission fresh;
        EXPECT_EQ(fresh.admit(file("graph.json", url)).error().message(),
                  "graph bundle URL must use HTTPS")
            << url;
    }
    ASSERT_TRUE(admission.admit(file("graph.json", "https://x/g")).ok());
    ASSERT_TRUE(admission.admit(file("inputs.json", "https://x/i")).ok());
    EXPECT_EQ(admission.check_complete().error().message(), "graph bundle is missing assets.json");
    ASSERT_TRUE(admission.admit(file("assets.json", "https://x/a")).ok());
    EXPECT_TRUE(admission.check_complete().ok());
}

class LayoutTest : public GraphTest {};

// A bad id touches nothing; a leftover workspace of the same id is deleted; the bundle folder is
// made and the run folder only named; the guard deletes the workspace.
TEST_F(LayoutTest, FreshWorkspaceAndCleanup) {
    fs::path root = workspace_root(env());
    EXPECT_EQ(root, temp_dir() / "quor-vane-node" / "graphs");
    auto bad = run(prepare_job_layout(pool_, root, "bad_id"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "invalid graph job id");
    EXPECT_FALSE(fs::exists(temp_dir()));

    write_file(root / "job-1" / "bundle" / "old.json", "stale");
    write_file(root / "job-1" / "run" / "run.json", "stale");
    auto layout = run(prepare_job_layout(pool_, root, "job-1"));
    ASSERT_TRUE(layout.ok()) << layout.error().message();
    EXPECT_EQ(layout->workspace, root / "job-1");
    EXPECT_EQ(layout->bundle, root / "job-1" / "bundle");
    EXPECT_EQ(layout->run, root / "job-1" / "run");
    EXPECT_TRUE(fs::is_directory(layout->bundle));
    EXPECT_TRUE(fs::is_empty(layout->bundle));
    EXPECT_FALSE(fs::exists(layout->run));
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    { GraphWorkspaceCleanup cleanup(layout->workspace); }
    EXPECT_FALSE(fs::exists(layout->workspace));
    EXPECT_TRUE(fs::exists(root));
}

// Other users can create names in the temporary folder: a link planted where the node's folder
// belongs is refused before anything is written or deleted through it, also when the link's target
// holds what looks like a leftover workspace of the same job.
TEST_F(LayoutTest, PlantedLinkIsRefused) {
    fs::create_directories(temp_dir());
    fs::path elsewhere = scratch_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, temp_dir() / "quor-vane-node");
    auto layout = run(prepare_job_layout(pool_, workspace_root(env()), "job"));
    ASSERT_FALSE(layout.ok());
    EXPECT_THAT(layout.error().message(), ::testing::HasSubstr("symbolic link"));
    EXPECT_TRUE(fs::is_empty(elsewhere));

    write_file(elsewhere / "graphs" / "job" / "keep.txt", "someone else's file");
    auto again = run(prepare_job_layout(pool_, workspace_root(env()), "job"));
    ASSERT_FALSE(again.ok());
    EXPECT_THAT(again.error().message(), ::testing::HasSubstr("symbolic link"));
    EXPECT_TRUE(fs::exists(elsewhere / "graphs" / "job" / "keep.txt"));
}

// The capacity check reads the free space of the bundle folder's file system.
TEST_F(LayoutTest, CapacityReadsTheFileSystem) {
    fs::create_directories(temp_dir());
    protocol::GraphBundleFile f;
    f.size_bytes = 10;
    EXPECT_TRUE(validate_bundle_capacity({f}, temp_dir(), env()).ok());
    auto missing = validate_bundle_capacity({f}, temp_dir() / "absent", env());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace node::graph
