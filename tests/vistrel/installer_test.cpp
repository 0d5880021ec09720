#include "vistrel/installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "service_fixture.hpp"
#include "support/files.hpp"
#include "vistrel/detail/runtime_record.hpp"
#include "vistrel/release.hpp"

namespace node::vistrel {
namespace {

using fakes::FakeArtifact;
using fakes::FakeReply;
using fakes::FakeVistrel;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;
namespace json = core::json;
using node::testing::read_file;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class InstallerTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        sign_in();
        auto words = running_platform();
        if (!words)
            GTEST_SKIP() << "this system has no executor words";
        platform_ = std::string(words->platform);
        arch_ = std::string(words->architecture);
    }

    // The artifact of this system for `bytes`, behind a build for another processor.
    std::vector<FakeArtifact> artifacts(const std::string& bytes,
                                        std::string url = "downloads/vistrel-executor") const {
        return {FakeArtifact{platform_, "other-cpu", 1, std::string(64, '0'), "/wrong"},
                FakeVistrel::artifact_for(platform_, arch_, bytes, std::move(url))};
    }

    // The service answers the manifest for `version` and then the executable.
    void release(const std::string& version, const std::string& bytes) {
        service_.push(FakeVistrel::manifest(version, artifacts(bytes)));
        service_.push(FakeVistrel::executable(bytes));
    }

    // File work on a blocking pool, as the node runs it.
    core::Result<ExecutorRuntime> ensure(VistrelOptions o) {
        o.pool = &pool_;
        return run(ensure_runtime(o, events_, origin()));
    }
    core::Result<ExecutorRuntime> ensure() { return ensure(options()); }

    fs::path runtime() const { return folder_ / "runtime"; }
    fs::path executable(const std::string& version) const {
        return runtime() / version / "vistrel-executor";
    }
    std::string temp_name() const {
        return "vistrel-executor.download-" + std::to_string(::getpid());
    }

    std::string platform_;
    std::string arch_;
    rt::BlockingPool pool_{2};
};

// The environment override hands out the named file without asking the service or writing
// anything; a name that is no regular file (a folder, an empty value) fails.
TEST_F(InstallerTest, EnvironmentOverride) {
    const fs::path bin = tmp_.path() / "my-executor";
    node::testing::write_file(bin, "#!/bin/sh\n");
    variables_ = {{"VISTREL_EXECUTOR_BIN", bin.string()}};
    auto r = ensure();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->executable, bin);
    EXPECT_EQ(json::to_text(r->status),
              R"({"installed":true,"version":"development","sha256":"","source":"environment",)"
              R"("updateWarning":null})");
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(fs::exists(runtime()));
    ASSERT_EQ(events_.events().size(), 1u);
    EXPECT_EQ(events_.events()[0].name, "node:vistrel-runtime");
    EXPECT_EQ(events_.events()[0].payload, json::to_text(r->status));

    for (std::string value : {tmp_.path().string(), std::string()}) {
        variables_ = {{"VISTREL_EXECUTOR_BIN", value}};
        auto bad = ensure();
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().message(), "VISTREL_EXECUTOR_BIN does not point to a file: " + value);
    }
    EXPECT_EQ(events_.events().size(), 1u);
}

// A fresh download lands in its version folder, private, with the record written; the same
// release later is reused without a download.
TEST_F(InstallerTest, DownloadThenReuse) {
    const std::string bytes = FakeVistrel::executable_bytes(300000, 'a');
    release("1.0.0", bytes);
    auto r = ensure();
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string digest = core::sha256_hex(bytes);
    EXPECT_EQ(r->executable, executable("1.0.0"));
    EXPECT_EQ(json::to_text(r->status), R"({"installed":true,"version":"1.0.0","sha256":")" +
                                            digest +
                                            R"(","source":"downloaded","updateWarning":null})");
    EXPECT_EQ(read_file(executable("1.0.0")), bytes);
    EXPECT_EQ(mode_of(executable("1.0.0")), 0700u);
    EXPECT_EQ(mode_of(runtime()), 0700u);
    EXPECT_EQ(mode_of(runtime() / "1.0.0"), 0700u);
    EXPECT_EQ(mode_of(runtime() / "runtime.json"), 0600u);
    EXPECT_EQ(read_file(runtime() / "runtime.json"),
              "{\n  \"schema\": \"vistrel.executor.runtime.v1\",\n  \"current\": {\n"
              "    \"version\": \"1.0.0\",\n    \"path\": \"" +
                  executable("1.0.0").string() + "\",\n    \"sha256\": \"" + digest +
                  "\"\n  },\n  \"previous\": null\n}");
    EXPECT_EQ(node::testing::names_in(runtime() / "1.0.0"),
              std::vector<std::string>{"vistrel-executor"});
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[0].target, "/api/node/executor-release");
    EXPECT_EQ(requests()[0].header("Authorization"), "Bearer access-token-1");
    EXPECT_EQ(requests()[1].target, "/downloads/vistrel-executor");
    EXPECT_EQ(requests()[1].header("Authorization"), "Bearer access-token-1");

    service_.push(FakeVistrel::manifest("1.0.0", artifacts(bytes)));
    auto again = ensure();
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->status.source, "installed");
    EXPECT_EQ(again->status.updateWarning, std::nullopt);
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_EQ(events_.events().size(), 2u);
}

// When the release cannot be fetched the installed executor is handed out with the failure as a
// warning; without an installed file the failure is the result.
TEST_F(InstallerTest, ManifestFailureFallsBackToTheInstalledExecutor) {
    service_.push(FakeVistrel::json(503, R"({"error":"maintenance"})"));
    auto none = ensure();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(),
              "Vistrel request failed (503 Service Unavailable): maintenance");

    const std::string bytes = FakeVistrel::executable_bytes(1000);
    release("1.0.0", bytes);
    ASSERT_TRUE(ensure().ok());
    service_.push(FakeVistrel::json(503, R"({"error":"maintenance"})"));
    auto fallback = ensure();
    ASSERT_TRUE(fallback.ok()) << fallback.error().message();
    EXPECT_EQ(fallback->executable, executable("1.0.0"));
    EXPECT_EQ(fallback->status.source, "installed");
    EXPECT_EQ(fallback->status.updateWarning,
              "Vistrel request failed (503 Service Unavailable): maintenance");

    auto refused = run(ensure_runtime(options(), events_, "http://vistrel.example.com"));
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused->status.updateWarning,
              "Vistrel URL must use HTTPS (HTTP is allowed only for localhost)");

    fs::remove(executable("1.0.0"));
    service_.push(FakeVistrel::json(503, R"({"error":"maintenance"})"));
    auto gone = ensure();
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message(),
              "Vistrel request failed (503 Service Unavailable): maintenance");
}

// A release service that echoes the bearer token or a pairing credential the node holds leaves no
// echo in the update warning that goes to the console.
TEST_F(InstallerTest, TheUpdateWarningMasksEchoedSecrets) {
    release("1.0.0", FakeVistrel::executable_bytes(1000));
    ASSERT_TRUE(ensure().ok());
    service_.push(
        FakeVistrel::json(429, R"({"error":"access-token-1 and cred\u002dp1 over quota"})"));
    auto o = options();
    o.held_credentials = {"cred-p1"};
    auto fallback = ensure(o);
    ASSERT_TRUE(fallback.ok()) << fallback.error().message();
    const std::string warning =
        "Vistrel request failed (429 Too Many Requests): [redacted] and [redacted] over quota";
    EXPECT_EQ(fallback->status.updateWarning, warning);
    const auto sent = events_.named(std::string(runtime_event));
    ASSERT_FALSE(sent.empty());
    EXPECT_THAT(sent.back(), HasSubstr(warning));
}

// The reader's description of a manifest it refuses quotes what the service sent: an echoed token
// or credential in it is masked.
TEST_F(InstallerTest, ManifestReaderTextsMaskEchoedSecrets) {
    auto o = options();
    o.held_credentials = {"cred-p1"};
    const std::vector<std::string> bodies = {
        R"({"schema":"vistrel.executor.release.v1","version":"2.0.0","artifacts":"access-token-1"})",
        R"({"schema":"vistrel.executor.release.v1","version":"2.0.0","artifacts":"cred\u002dp1"})",
    };
    for (const std::string& body : bodies) {
        service_.push(FakeVistrel::json(200, body));
        auto r = ensure(o);
        ASSERT_FALSE(r.ok()) << body;
        EXPECT_THAT(r.error().message(), HasSubstr("[redacted]")) << body;
        EXPECT_THAT(r.error().message(), Not(HasSubstr("access-token-1"))) << body;
        EXPECT_THAT(r.error().message(), Not(HasSubstr("cred-p1"))) << body;
    }
}

// A manifest that is unreadable, of another schema, or without a build for this system fails even
// while an executor is installed.
TEST_F(InstallerTest, BadManifestsFail) {
    const std::string bytes = FakeVistrel::executable_bytes(1000);
    release("1.0.0", bytes);
    ASSERT_TRUE(ensure().ok());
    FakeArtifact upper = FakeVistrel::artifact_for("LINUX", arch_, bytes, "/x");
    struct Case {
        FakeReply reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {FakeVistrel::html(200, 30),
         "error decoding response body: expected value at line 1 column 1"},
        {FakeVistrel::manifest("2.0.0", artifacts(bytes), "vistrel.executor.release.v2"),
         "Vistrel executor release manifest has an unsupported schema"},
        {FakeVistrel::manifest("2.0.0", {upper}),
         "No Vistrel executor for " + platform_ + " " + arch_},
    };
    for (const Case& c : cases) {
        service_.push(c.reply);
        auto r = ensure();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// A download that does not match the release is refused and removed; the record stays as it was.
TEST_F(InstallerTest, VerificationFailuresLeaveNothingBehind) {
    const std::string bytes = FakeVistrel::executable_bytes(5000, 'k');
    const std::string digest = core::sha256_hex(bytes);
    auto expected = [&](std::uint64_t count, const std::string& got, const std::string& want) {
        return "Vistrel executor verification failed: expected " + std::to_string(bytes.size()) +
               " bytes / " + want + ", received " + std::to_string(count) + " bytes / " + got;
    };
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string short_body = bytes.substr(0, 4000);
    const std::string other = FakeVistrel::executable_bytes(5000, 'z');
    const std::string long_body = bytes + "extra";

    struct Case {
        std::string manifest_digest;
        FakeReply download;
        std::string message;
    };
    const std::vector<Case> cases = {
        {digest, FakeVistrel::executable(short_body),
         expected(4000, core::sha256_hex(short_body), digest)},
        {digest, FakeVistrel::executable(other), expected(5000, core::sha256_hex(other), digest)},
        {digest, FakeVistrel::executable(long_body),
         expected(5005, core::sha256_hex(long_body), digest)},
        {upper, FakeVistrel::executable(bytes), expected(5000, digest, upper)},
        {digest, FakeReply::cut_body(short_body, 5000), "cut"},
        {digest, FakeReply::redirect(302, "/elsewhere"),
         "Vistrel request failed (302 Found): moved"},
    };
    for (const Case& c : cases) {
        std::vector<FakeArtifact> list = artifacts(bytes);
        list[1].sha256 = c.manifest_digest;
        service_.push(FakeVistrel::manifest("1.0.0", list));
        service_.push(c.download);
        auto r = ensure();
        ASSERT_FALSE(r.ok());
        if (c.message == "cut") {
            EXPECT_THAT(r.error().message(), StartsWith("error reading response body from"));
        } else {
            EXPECT_EQ(r.error().message(), c.message);
        }
        EXPECT_FALSE(fs::exists(runtime() / "runtime.json"));
        if (fs::exists(runtime() / "1.0.0")) {
            EXPECT_TRUE(node::testing::names_in(runtime() / "1.0.0").empty());
        }
    }
    EXPECT_TRUE(events_.events().empty());
}

// A download that is the right length but a wrong size in the manifest fails too.
TEST_F(InstallerTest, WrongSizeWithMatchingDigestFails) {
    const std::string bytes = FakeVistrel::executable_bytes(2000);
    std::vector<FakeArtifact> list = artifacts(bytes);
    list[1].byte_count = 2001;
    service_.push(FakeVistrel::manifest("1.0.0", list));
    service_.push(FakeVistrel::executable(bytes));
    auto r = ensure();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Vistrel executor verification failed: expected 2001 bytes / " +
                                       core::sha256_hex(bytes) + ", received 2000 bytes / " +
                                       core::sha256_hex(bytes));
}

// An endless body is cut off as soon as it passes the release's size, and a body that stops
// moving ends at the inactivity limit with a text naming the file; neither leaves its temporary
// file.
TEST_F(InstallerTest, EndlessAndStalledDownloadsEnd) {
    const std::string bytes = FakeVistrel::executable_bytes(1000);
    service_.push(FakeVistrel::manifest("1.0.0", artifacts(bytes)));
    service_.push(FakeVistrel::endless());
    auto endless = ensure();
    ASSERT_FALSE(endless.ok());
    const std::string prefix = "Vistrel executor verification failed: expected 1000 bytes / " +
                               core::sha256_hex(bytes) + ", received ";
    ASSERT_THAT(endless.error().message(), StartsWith(prefix));
    const std::uint64_t count = std::stoull(endless.error().message().substr(prefix.size()));
    EXPECT_GT(count, 1000u);
    EXPECT_LE(count, 1000u + 64 * 1024);
    EXPECT_TRUE(node::testing::names_in(runtime() / "1.0.0").empty());

    auto o = options();
    o.timings.http_inactivity = std::chrono::milliseconds(200);
    service_.push(FakeVistrel::manifest("1.0.0", artifacts(bytes)));
    service_.push(FakeReply::stall_body(bytes.substr(0, 10), 1000));
    auto stalled = ensure(o);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message(), "Vistrel executor download failed for " + origin() +
                                             "/downloads/vistrel-executor: HTTP request to " +
                                             origin() + " timed out");
    EXPECT_TRUE(node::testing::names_in(runtime() / "1.0.0").empty());
}

// A link planted at the temporary name is removed, never written through.
TEST_F(InstallerTest, PlantedLinkAtTheTemporaryName) {
    const fs::path victim = tmp_.path() / "victim";
    node::testing::write_file(victim, "keep me");
    fs::create_directories(runtime() / "1.0.0");
    fs::create_symlink(victim, runtime() / "1.0.0" / temp_name());
    const std::string bytes = FakeVistrel::executable_bytes(1000);
    release("1.0.0", bytes);
    auto r = ensure();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(read_file(executable("1.0.0")), bytes);
    EXPECT_EQ(node::testing::names_in(runtime() / "1.0.0"),
              std::vector<std::string>{"vistrel-executor"});
}

// Whatever the manifest names, the download goes to the service's own origin; a download URL that
// would carry a line break into the request is refused before it is sent, and a version that is
// no single folder name before anything is created.
TEST_F(InstallerTest, DownloadUrlAndVersionStayInside) {
    const std::string bytes = FakeVistrel::executable_bytes(1000);
    for (std::string url : {"//evil.example.com/exe", "https://evil.example.com/exe"}) {
        fs::remove_all(runtime());
        service_.push(FakeVistrel::manifest("1.0.0", artifacts(bytes, url)));
        service_.push(FakeVistrel::executable(bytes));
        auto r = ensure();
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(requests().back().target, url.starts_with("/") ? url : "/" + url);
    }
    const std::size_t sent = requests().size();

    fs::remove_all(runtime());
    service_.push(FakeVistrel::manifest("1.0.0", artifacts(bytes, "/exe\r\nX-Evil: 1")));
    auto smuggled = ensure();
    ASSERT_FALSE(smuggled.ok());
    EXPECT_EQ(smuggled.error().message(), "Vistrel executor download URL is invalid");
    EXPECT_EQ(requests().size(), sent + 1);

    // A version naming what the runtime folder holds itself would install into the record's
    // place and break every later install.
    const std::string temp_of_record = "runtime.tmp-" + std::to_string(::getpid()) + "-1";
    for (const std::string& version :
         std::vector<std::string>{"..", ".config", "1.0\n", "runtime.json", temp_of_record}) {
        service_.push(FakeVistrel::manifest(version, artifacts(bytes)));
        auto refused = ensure();
        ASSERT_FALSE(refused.ok()) << version;
        EXPECT_EQ(refused.error().message(),
                  "Vistrel executor release version cannot name an install folder");
        EXPECT_EQ(node::testing::names_in(runtime()), std::vector<std::string>{"1.0.0"}) << version;
        EXPECT_EQ(requests().back().target, "/api/node/executor-release") << version;
    }
}

// A → B → C: current follows the downloads, previous the former current; old folders stay. A
// record of another schema counts as nothing installed.
TEST_F(InstallerTest, CurrentAndPrevious) {
    fs::create_directories(runtime());
    node::testing::write_file(runtime() / "runtime.json",
                              R"({"schema":"vistrel.executor.runtime.v0","current":null})");
    const std::string a = FakeVistrel::executable_bytes(1000, 'a');
    const std::string b = FakeVistrel::executable_bytes(1000, 'b');
    const std::string c = FakeVistrel::executable_bytes(1000, 'c');
    release("A", a);
    ASSERT_TRUE(ensure().ok());
    EXPECT_EQ(load_runtime_record(dirs_).previous, std::nullopt);
    release("B", b);
    ASSERT_TRUE(ensure().ok());
    release("C", c);
    ASSERT_TRUE(ensure().ok());
    RuntimeRecord record = load_runtime_record(dirs_);
    EXPECT_EQ(record.current,
              (RuntimeArtifact{"C", executable("C").string(), core::sha256_hex(c)}));
    EXPECT_EQ(record.previous,
              (RuntimeArtifact{"B", executable("B").string(), core::sha256_hex(b)}));
    EXPECT_EQ(read_file(executable("A")), a);
}

// A record that cannot be saved fails the call while the executable stays installed; the next
// call finds no matching record and downloads the release again. A folder in the record's place
// (as an older install of a version "runtime.json" left it) is named in the failure.
TEST_F(InstallerTest, FailedSaveDownloadsAgain) {
    node::testing::write_file(runtime() / "runtime.json" / "vistrel-executor", "old");
    const std::string bytes = FakeVistrel::executable_bytes(1000);
    release("1.0.0", bytes);
    auto r = ensure();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "A folder stands where the Vistrel runtime record belongs: " +
                                       (runtime() / "runtime.json").string());
    EXPECT_EQ(read_file(executable("1.0.0")), bytes);

    fs::remove_all(runtime() / "runtime.json");
    release("1.0.0", bytes);
    auto again = ensure();
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->status.source, "downloaded");
    EXPECT_EQ(requests().size(), 4u);
}

}  // namespace
}  // namespace node::vistrel
