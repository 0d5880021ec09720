// A writer that dies between creating its temporary sibling and the rename leaves that sibling, a
// full copy of private data, behind. The next load or save of the same file removes the siblings
// of writers that no longer run and leaves those of running writers alone.

#include "config/abandoned_temps.hpp"
#include "config/atomic_write.hpp"
#include "config/private_file.hpp"

#include "support/dead_pid.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace node::config {
namespace {

namespace fs = std::filesystem;
using testing::dead_pid;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// A child that waits until it is killed.
class LiveChild {
public:
    LiveChild() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;)
                ::pause();
        }
    }
    ~LiveChild() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

std::string temp_name(const fs::path& target, pid_t pid, std::uint64_t nanos = 1700000000) {
    return private_temp_path(target, static_cast<std::uint64_t>(pid), nanos).filename().string();
}

// Every load and save clears the siblings of dead writers, and only those: a sibling of this
// process, of another running process (also one this user may not signal, such as process 1) and
// every name that is no temporary sibling of this very file stay.
TEST(AbandonedTempsTest, LoadAndSaveRemoveOnlySiblingsOfDeadWriters) {
    struct Operation {
        const char* name;
        std::function<void(const fs::path&)> run;
    };
    const Operation operations[] = {
        {"load",
         [](const fs::path& target) {
             bool missing = false;
             auto text = read_private_file(target, missing);
             ASSERT_TRUE(text.ok()) << text.error().message();
             EXPECT_EQ(*text, "saved");
         }},
        {"save",
         [](const fs::path& target) {
             auto status = atomic_write_private(target, "saved");
             ASSERT_TRUE(status.ok()) << status.error().message();
         }},
    };
    const LiveChild live;
    const pid_t dead = dead_pid();
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        TempFolder tmp;
        const fs::path target = tmp.path() / "vistrel-executor-credentials.json";
        write_file(target, "saved");
        const std::string dead_names[] = {
            temp_name(target, dead),
            temp_name(target, dead, 0),
        };
        std::vector<std::string> kept = {
            "vistrel-executor-credentials.json",
            temp_name(target, ::getpid()),
            temp_name(target, live.pid()),
            temp_name(target, 1),
            temp_name(tmp.path() / "node-config.json", dead),
            "vistrel-executor-credentials.tmp-" + std::to_string(dead) + "-",
            "vistrel-executor-credentials.tmp-" + std::to_string(dead) + "-12x",
            "vistrel-executor-credentials.tmp-x" + std::to_string(dead) + "-12",
            "vistrel-executor-credentials.tmp-0-12",
            "vistrel-executor-credentials.tmp-99999999999-12",
            "vistrel-executor-credentials.json.tmp-" + std::to_string(dead) + "-12",
        };
        for (const std::string& name : dead_names)
            write_file(tmp.path() / name, "secret");
        for (const std::string& name : kept)
            if (!fs::exists(tmp.path() / name))
                write_file(tmp.path() / name, "secret");
        // A folder of that form is nobody's temporary file.
        const std::string folder = temp_name(target, dead, 5);
        fs::create_directory(tmp.path() / folder);
        kept.push_back(folder);

        op.run(target);

        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(names_in(tmp.path()), kept);
        EXPECT_EQ(read_file(target), "saved");
    }
}

// The process id a sibling's name holds, and the names that are no sibling of the file.
TEST(AbandonedTempsTest, WriterOfASiblingName) {
    const fs::path target = "/c/runtime/runtime.json";
    struct Case {
        const char* name;
        std::optional<pid_t> writer;
    };
    const Case cases[] = {
        {"runtime.tmp-4242-17", 4242},
        {"runtime.tmp-1-0", 1},
        {"runtime.tmp-4242-340282366920938463463374607431768211455", 4242},
        {"runtime.tmp-2147483647-1", 2147483647},
        {"runtime.tmp-2147483648-1", std::nullopt},
        {"runtime.tmp-0-17", std::nullopt},
        {"runtime.tmp-4242-", std::nullopt},
        {"runtime.tmp--17", std::nullopt},
        {"runtime.tmp-42a-17", std::nullopt},
        {"runtime.tmp-4242-17-1", std::nullopt},
        {"runtime.tmp-+42-17", std::nullopt},
        {"runtime.json", std::nullopt},
        {"runtime.json.tmp-4242-17", std::nullopt},
        {"other.tmp-4242-17", std::nullopt},
        {"xruntime.tmp-4242-17", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(temp_writer(target, c.name), c.writer) << c.name;
    EXPECT_EQ(temp_writer("/c/device-id", "device-id.tmp-7-9"), 7);
    EXPECT_EQ(temp_writer("/c/archive.tar.gz", "archive.tar.tmp-7-9"), 7);
}

// Writers killed in the middle of their saves never tear the saved file, and after the next load
// none of their temporary siblings is left.
TEST(AbandonedTempsTest, WritersKilledMidSaveLeaveNothingAfterTheNextLoad) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "vistrel-executor-credentials.json";
    std::vector<std::string> versions;
    for (char c = 'a'; c < 'f'; ++c)
        versions.emplace_back(4 << 20, c);
    ASSERT_TRUE(atomic_write_private(target, versions[0]).ok());

    std::size_t left_behind = 0;
    for (std::size_t round = 1; round < versions.size(); ++round) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            // Save after save until killed, so the kill lands in one of them.
            for (;;)
                (void)atomic_write_private(target, versions[round]);
        }
        ASSERT_GT(writer, 0);
        // Kill it once its temporary sibling exists, that is while a save is under way.
        const std::string prefix =
            "vistrel-executor-credentials.tmp-" + std::to_string(writer) + "-";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool saving = false;
        while (!saving && std::chrono::steady_clock::now() < until) {
            for (const std::string& name : names_in(tmp.path()))
                saving = saving || name.rfind(prefix, 0) == 0;
        }
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ASSERT_TRUE(saving) << "the writer never began a save";
        left_behind += names_in(tmp.path()).size() - 1;

        const std::string content = read_file(target);
        EXPECT_NE(std::find(versions.begin(), versions.end(), content), versions.end())
            << "a torn file of " << content.size() << " bytes";
    }
    // Without a sibling left by some kill this test would show nothing.
    ASSERT_GT(left_behind, 0u);

    bool missing = true;
    auto loaded = read_private_file(target, missing);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_FALSE(missing);
    EXPECT_NE(std::find(versions.begin(), versions.end(), *loaded), versions.end());
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{target.filename().string()});
}

// A missing file and a folder in its place are told apart; neither leaves anything behind.
TEST(AbandonedTempsTest, ReadingReportsAMissingFileAndOtherFailures) {
    TempFolder tmp;
    bool missing = false;
    auto none = read_private_file(tmp.path() / "auth.json", missing);
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(missing);
    EXPECT_EQ(none.error().message(), "No such file or directory");

    fs::create_directory(tmp.path() / "runtime.json");
    auto folder = read_private_file(tmp.path() / "runtime.json", missing);
    ASSERT_FALSE(folder.ok());
    EXPECT_FALSE(missing);
    EXPECT_EQ(folder.error().message(), "Is a directory");
}

}  // namespace
}  // namespace node::config
