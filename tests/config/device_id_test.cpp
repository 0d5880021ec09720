#include "config/device_id.hpp"

#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::config {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

bool is_lower_hex(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A new identifier is "node-", the host name, "-" and the time in lowercase hexadecimal.
TEST(DeviceIdTest, NewIdentifierFormat) {
    EXPECT_EQ(new_device_id("lab-7", 0x1a2b3c), "node-lab-7-1a2b3c");
    EXPECT_EQ(new_device_id("lab-7", 0), "node-lab-7-0");
    EXPECT_EQ(host_name_text(std::string("lab-7")), "lab-7");
    EXPECT_EQ(host_name_text(std::string("lab\xFF")), "unknown");
    EXPECT_EQ(host_name_text(std::nullopt), "unknown");
}

// The first call makes and stores an identifier, later calls read the same one back.
TEST(DeviceIdTest, MadeOnceThenReadBack) {
    TempFolder tmp;
    const AppDirs dirs = AppDirs::at(tmp.path() / "missing" / "com.quor.vane.node");
    const std::string id = load_or_create_device_id(dirs, "lab-7");
    ASSERT_EQ(id.rfind("node-lab-7-", 0), 0u) << id;
    EXPECT_TRUE(is_lower_hex(std::string_view(id).substr(11))) << id;
    EXPECT_EQ(read_file(*device_id_path(dirs)), id);  // no newline after it
    EXPECT_EQ(load_or_create_device_id(dirs, "other-host"), id);
}

struct StoredCase {
    const char* rule;
    std::string stored;
    std::string expected;  // empty: a new identifier replaces the file
};

// A stored identifier is used trimmed and left as it is; blank or non-UTF-8 content is replaced.
TEST(DeviceIdTest, StoredContentIsTrimmedOrReplaced) {
    const StoredCase cases[] = {
        {"trailing newline", "node-box-abc\n", "node-box-abc"},
        {"Unicode spaces", "\xE3\x80\x80 my id \xC2\xA0", "my id"},
        {"any format is accepted", "anything", "anything"},
        {"only blanks", "  \n \t\n", ""},
        {"empty", "", ""},
        {"not UTF-8", "node-\xFF", ""},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        const AppDirs dirs = AppDirs::at(tmp.path());
        write_file(tmp.path() / "device-id", c.stored);
        const std::string id = load_or_create_device_id(dirs, "lab-7");
        if (!c.expected.empty()) {
            EXPECT_EQ(id, c.expected) << c.rule;
            EXPECT_EQ(read_file(tmp.path() / "device-id"), c.stored) << c.rule;
        } else {
            EXPECT_EQ(id.rfind("node-lab-7-", 0), 0u) << c.rule;
            EXPECT_EQ(read_file(tmp.path() / "device-id"), id) << c.rule;
        }
    }
}

// Without a configuration folder the identifier is "node-" and the host name, and nothing is kept.
TEST(DeviceIdTest, NoFolderGivesTheUnstoredForm) {
    EXPECT_EQ(load_or_create_device_id(AppDirs::unknown(), "lab-7"), "node-lab-7");
}

// When "device-id" can be neither read nor written, every call makes a different identifier.
TEST(DeviceIdTest, UnwritableFileGivesAFreshIdentifierEachCall) {
    TempFolder tmp;
    fs::create_directory(tmp.path() / "device-id");  // a folder in the file's place
    const AppDirs dirs = AppDirs::at(tmp.path());
    const std::string first = load_or_create_device_id(dirs, "lab-7");
    const std::string second = load_or_create_device_id(dirs, "lab-7");
    EXPECT_EQ(first.rfind("node-lab-7-", 0), 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"device-id"});
}

}  // namespace
}  // namespace node::config
