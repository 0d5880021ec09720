#include "linux_startup/detail/status_file.hpp"
#include "linux_startup/detail/gio_modules.hpp"
#include "linux_startup/startup_fixture.hpp"

#include <gtest/gtest.h>

namespace node::linux_startup {
namespace {

struct UidCase {
    const char* status;
    std::optional<std::uint32_t> uid;
};

// The effective user is the second number of the first "Uid:" line, strictly a u32.
TEST(StatusFile, EffectiveUid) {
    // The second row gives 0, which is the effective user and not the real one, 1000. Blanks may
    // stand in for tabs, and one plus sign is allowed, so "+7" is 7 but "++1" is nothing.
    // 4294967295 is the largest value that fits; one more gives nothing instead of wrapping to 0.
    // A label with a blank before it is no "Uid:" line.
    const UidCase cases[] = {
        {"Name:\tx\nUid:\t1000\t1000\t1000\t1000\nGid:\t5\t5\t5\t5\n", 1000},
        {"Uid:\t1000\t0\t1000\t1000\n", 0},
        {"Uid: 1 +7 1 1", 7},
        {"Uid:\t4294967295\t4294967295\n", 4294967295u},
        {"Uid:\t1000\n", std::nullopt},
        {"Uid:\t1\t-1\n", std::nullopt},
        {"Uid:\t1\t4294967296\n", std::nullopt},
        {"Uid:\t1\t++1\n", std::nullopt},
        {"Uid:\t1\t12ab\n", std::nullopt},
        {"Name:\tx\n", std::nullopt},
        {" Uid:\t1\t2\n", std::nullopt},
        {"Uid:\t1\t2\nUid:\t3\t4\n", 2},
    };
    for (const UidCase& c : cases)
        EXPECT_EQ(effective_uid_from_status(c.status), c.uid) << c.status;
}

TEST(StatusFile, ProcessNameIsTheFirstWordOfTheFirstNameLine) {
    EXPECT_EQ(process_name_from_status("Name:\tquor.vane-node\nUid:\t1\t1\n"), "quor.vane-node");
    // A name with a blank in it is cut at the blank.
    EXPECT_EQ(process_name_from_status("Name:\tquor vane\n"), "quor");
    EXPECT_EQ(process_name_from_status("Name:\ta\nName:\tb\n"), "a");
    // A label without a word after it gives no value, just like a missing line.
    EXPECT_EQ(process_name_from_status("Name:\n"), std::nullopt);
    EXPECT_EQ(process_name_from_status("Uid:\t1\t1\n"), std::nullopt);
}

// The GIO module folder: the own architecture first, then the plain folder, then any other entry
// of usr/lib in path order.
TEST(GioModules, FirstExistingCandidate) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // created under the application folder
        std::optional<std::string> expected;
    };
    // The second row has an architecture folder but no gio/modules inside, so it does not count.
    // "a-other" sorts before "gio", yet the plain folder wins because it is tried before the other
    // entries are listed. In the last row "zz" is created first, but "mm" comes first in path
    // order.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"usr/lib without modules", {"usr/lib/x86_64-linux-gnu"}, std::nullopt},
        {"own architecture",
         {"usr/lib/aarch64-linux-gnu/gio/modules", "usr/lib/gio/modules"},
         "usr/lib/aarch64-linux-gnu/gio/modules"},
        {"plain folder before others",
         {"usr/lib/gio/modules", "usr/lib/a-other/gio/modules"},
         "usr/lib/gio/modules"},
        {"only another architecture",
         {"usr/lib/x86_64-linux-gnu/gio/modules"},
         "usr/lib/x86_64-linux-gnu/gio/modules"},
        {"others in path order",
         {"usr/lib/zz/gio/modules", "usr/lib/mm/gio/modules", "usr/lib/zz-arm/gio/modules"},
         "usr/lib/mm/gio/modules"},
    };
    for (const Case& c : cases) {
        test::StartupFixture fx;
        const auto app = fx.root() / "app";
        std::filesystem::create_directories(app);
        for (const auto& f : c.folders)
            std::filesystem::create_directories(app / f);
        const auto found = bundled_gio_module_dir(app);
        if (c.expected) {
            // Stops the test before the empty result could be read on the next line.
            ASSERT_TRUE(found.has_value()) << c.name;
            EXPECT_EQ(*found, app / *c.expected) << c.name;
        } else {
            EXPECT_FALSE(found.has_value()) << c.name;
        }
    }
}

}  // namespace
}  // namespace node::linux_startup
