#include "core/whole_file.hpp"

#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace node::core {
namespace {

using testing::TempFolder;

// The whole file comes back byte for byte, however many reads it takes, and a file that reports a
// size of 0 is still read to its end.
TEST(WholeFileTest, ReadsEveryByte) {
    TempFolder folder;
    std::string large;
    for (int i = 0; large.size() < 200000; ++i)
        large += std::to_string(i) + '\0';
    const struct {
        std::string name;
        std::string content;
    } cases[] = {{"empty", ""}, {"short", "one line\n"}, {"large", large}};
    for (const auto& c : cases) {
        testing::write_file(folder.path() / c.name, c.content);
        const auto read = read_whole_file(folder.path() / c.name);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message();
        EXPECT_EQ(*read, c.content) << c.name;
    }
    const auto status = read_whole_file("/proc/self/status");
    ASSERT_TRUE(status.ok());
    EXPECT_NE(status->find("Uid:"), std::string::npos);
}

// A failure is the system's reason alone, with its error number as the kind, whether the open or
// a later read failed.
TEST(WholeFileTest, FailsWithTheSystemReason) {
    TempFolder folder;
    const auto missing = read_whole_file(folder.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    EXPECT_EQ(missing.error().kind(), std::errc::no_such_file_or_directory);

    const auto directory = read_whole_file(folder.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().message(), "Is a directory");
    EXPECT_EQ(directory.error().kind(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace node::core
