#include "config/atomic_write.hpp"

#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace node::config {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

struct TempNameCase {
    const char* target;
    const char* expected;
};

// The temporary sibling replaces the last extension, or appends one to a name without it.
TEST(AtomicWriteTest, TemporaryNameReplacesTheLastExtension) {
    const TempNameCase cases[] = {
        {"/c/node-config.json", "/c/node-config.tmp-4242-17"},
        {"/c/runtime/runtime.json", "/c/runtime/runtime.tmp-4242-17"},
        {"/c/device-id", "/c/device-id.tmp-4242-17"},
        {"/c/archive.tar.gz", "/c/archive.tar.tmp-4242-17"},
        {"relative.json", "relative.tmp-4242-17"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(private_temp_path(c.target, 4242, 17), fs::path(c.expected)) << c.target;
    }
}

// A write creates missing folders, stores exactly the bytes (empty included) and leaves no
// temporary file; the target is mode 0600 whatever the creation mask.
TEST(AtomicWriteTest, WritesExactBytesWithOwnerOnlyModeUnderAnyMask) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "new" / "deeper" / "node-config.json";
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        const mode_t previous = ::umask(mask);
        const std::string content = "{\n  \"mask\": " + std::to_string(mask) + "\n}";
        auto status = atomic_write_private(target, content);
        ::umask(previous);
        ASSERT_TRUE(status.ok()) << status.error().chain_text();
        EXPECT_EQ(read_file(target), content);
        EXPECT_EQ(mode_of(target), 0600u) << "mask " << mask;
    }
    ASSERT_TRUE(atomic_write_private(target, "").ok());
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"node-config.json"});
}

// A rename that fails (the target is a folder) reports the system's text, removes the temporary
// file and leaves the folder and its content alone.
TEST(AtomicWriteTest, FailedRenameRemovesTheTemporaryFile) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "runtime.json";
    fs::create_directory(target);
    write_file(target / "keep", "kept");
    auto status = atomic_write_private(target, "new");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Is a directory");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"runtime.json"});
    EXPECT_EQ(read_file(target / "keep"), "kept");
}

// A parent that cannot be made a folder fails before anything is written.
TEST(AtomicWriteTest, UncreatableParentFailsAtOnce) {
    TempFolder tmp;
    write_file(tmp.path() / "file", "x");
    auto status = atomic_write_private(tmp.path() / "file" / "sub" / "a.json", "new");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Not a directory");
    EXPECT_EQ(read_file(tmp.path() / "file"), "x");
}

// A write that fails part-way leaves the old target whole and no temporary file behind.
TEST(AtomicWriteTest, FailedWriteKeepsTheOldTarget) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "node-config.json";
    ASSERT_TRUE(atomic_write_private(target, "old content").ok());

    // A file-size limit makes the write itself fail (EFBIG) for any user, root included.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto status = atomic_write_private(target, "a much longer new content");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "File too large");
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"node-config.json"});
}

// Runs `write` in a child as a user for whom `folder` (mode 0300) may be written but not listed:
// the tests' own user when that is not root, since root may list any folder, else an unprivileged
// stand-in user who owns the folder. The child's exit status says whether the write succeeded.
template <typename Write>
bool write_into_unlistable_folder(const fs::path& folder, Write write) {
    constexpr uid_t stand_in = 4242;
    fs::create_directory(folder);
    if (::geteuid() == 0) {
        // The stand-in must be able to reach the folder through the test's own.
        fs::permissions(folder.parent_path(), fs::perms::others_exec, fs::perm_options::add);
        EXPECT_EQ(::chown(folder.c_str(), stand_in, stand_in), 0);
    }
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(stand_in) != 0 || ::setuid(stand_in) != 0))
            ::_exit(3);
        ::_exit(write().ok() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(folder, fs::perms::owner_all);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that may be written but not listed cannot be opened for its sync; the rename has put
// the new file in place by then, so the write reports success, whichever mode rule it follows.
TEST(AtomicWriteTest, UnsyncableFolderDoesNotFailADoneWrite) {
    for (PrivateMode mode : {PrivateMode::exactly_0600, PrivateMode::masked_0600}) {
        TempFolder tmp;
        const fs::path folder = tmp.path() / "config";
        const fs::path target = folder / "auth.json";
        EXPECT_TRUE(write_into_unlistable_folder(folder, [&] {
            return atomic_write_private(target, "saved", mode);
        })) << "the write reported a failure";
        EXPECT_EQ(read_file(target), "saved");
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"auth.json"});
    }
}

// A temporary name that is already taken is never opened: a file or a planted link there stays
// untouched and the write goes through a new name.
TEST(AtomicWriteTest, TakenTemporaryNameIsNotReused) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "auth.json";
    const auto pid = static_cast<std::uint64_t>(::getpid());
    write_file(private_temp_path(target, pid, 7), "someone else's");
    write_file(tmp.path() / "victim", "victim");
    fs::create_symlink(tmp.path() / "victim", private_temp_path(target, pid, 8));

    auto status = atomic_write_private(target, "secret", [] { return std::uint64_t{7}; });
    ASSERT_TRUE(status.ok()) << status.error().chain_text();
    EXPECT_EQ(read_file(target), "secret");
    EXPECT_EQ(read_file(private_temp_path(target, pid, 7)), "someone else's");
    EXPECT_EQ(read_file(tmp.path() / "victim"), "victim");
    EXPECT_FALSE(fs::exists(private_temp_path(target, pid, 9)));
    EXPECT_EQ(names_in(tmp.path()).size(), 4u);
}

// Writers racing on one target never mix their contents: the file is always one whole version.
TEST(AtomicWriteTest, ConcurrentWritersLeaveOneWholeVersion) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "node-config.json";
    std::vector<std::string> versions;
    for (char c = 'a'; c < 'e'; ++c)
        versions.emplace_back(64 * 1024, c);
    std::vector<std::thread> writers;
    std::vector<int> failures(versions.size(), 0);
    for (std::size_t i = 0; i < versions.size(); ++i) {
        writers.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                if (!atomic_write_private(target, versions[i]).ok())
                    ++failures[i];
            }
        });
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures, std::vector<int>(versions.size(), 0));
    const std::string content = read_file(target);
    EXPECT_NE(std::find(versions.begin(), versions.end(), content), versions.end());
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"node-config.json"});
}

}  // namespace
}  // namespace node::config
