/*
 * Checks how the node finds its configuration folder and the files in it. The environment is
 * passed in as a plain record with a callback for the user database, so the tests neither read nor
 * change the real variables of the process. One table covers the choice of the base folder, a
 * counter shows when the callback runs, and the last test goes from a resolved folder, or the lack
 * of one, to the individual paths.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace node::config {
namespace {

namespace fs = std::filesystem;

// An absent value means the variable is unset, while "" means it is set but empty; the table
// covers both.
struct ResolveCase {
    const char* rule;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    // When absent, no callback is installed at all, which differs from a callback that returns "".
    std::optional<std::string> user_db;
    std::optional<std::string> expected;  // none: "unknown path"
};

// The folder comes from an absolute XDG_CONFIG_HOME, else a non-empty HOME, else the user database.
TEST(PathsTest, ResolvesTheConfigurationFolderByTheBaseRules) {
    // In the row "an empty database home is no home", "rel" is not absolute, HOME is empty and the
    // database answers "", so no base is left and resolving fails.
    const ResolveCase cases[] = {
        {"absolute XDG wins", "/x/cfg", "/home/u", "/home/db", "/x/cfg/com.quor.vane.node"},
        {"relative XDG is ignored", "rel/cfg", "/home/u", std::nullopt,
         "/home/u/.config/com.quor.vane.node"},
        {"empty XDG is ignored", "", "/home/u", std::nullopt, "/home/u/.config/com.quor.vane.node"},
        {"empty HOME falls back to the user database", std::nullopt, "", "/home/db",
         "/home/db/.config/com.quor.vane.node"},
        {"unset HOME falls back to the user database", std::nullopt, std::nullopt, "/home/db",
         "/home/db/.config/com.quor.vane.node"},
        {"no base at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"an empty database home is no home", "rel", "", "", std::nullopt},
        {"absolute XDG needs no home", "/x/cfg", std::nullopt, std::nullopt,
         "/x/cfg/com.quor.vane.node"},
    };
    for (const auto& c : cases) {
        PathEnvironment env{.xdg_config_home = c.xdg, .home = c.home};
        // The lambda holds its own copy of the text, so it does not depend on the table row.
        if (c.user_db)
            env.user_database_home = [db = *c.user_db] { return db; };
        auto dir = resolve_config_dir(env);
        if (c.expected) {
            ASSERT_TRUE(dir.ok()) << c.rule;
            EXPECT_EQ(*dir, fs::path(*c.expected)) << c.rule;
        } else {
            ASSERT_FALSE(dir.ok()) << c.rule;
            EXPECT_EQ(dir.error().message(), "unknown path") << c.rule;
        }
    }
}

// The user database is asked only when HOME gives nothing.
TEST(PathsTest, UserDatabaseIsAskedOnlyWithoutHome) {
    int asked = 0;
    PathEnvironment env{.home = "/home/u",
                        .user_database_home = [&]() -> std::optional<std::string> {
                            ++asked;
                            return "/home/db";
                        }};
    // Success matters here too: a count of zero would prove little if resolving had failed early.
    EXPECT_TRUE(resolve_config_dir(env).ok());
    EXPECT_EQ(asked, 0);
}

// Each file of the node has its fixed name in the folder; without a folder each fails alike.
TEST(PathsTest, FilePathsJoinTheirNamesOrFailWithUnknownPath) {
    const AppDirs dirs = AppDirs::from_environment({.xdg_config_home = "/cfg"});
    const fs::path base = "/cfg/com.quor.vane.node";
    EXPECT_EQ(*config_dir(dirs), base);
    EXPECT_EQ(*preferences_path(dirs), base / "node-config.json");
    EXPECT_EQ(*auth_path(dirs), base / "auth.json");
    EXPECT_EQ(*device_id_path(dirs), base / "device-id");
    EXPECT_EQ(*credentials_path(dirs), base / "vistrel-executor-credentials.json");
    EXPECT_EQ(*runtime_dir(dirs), base / "runtime");

    // An empty environment still yields an AppDirs; the failure shows only when a path is asked
    // for.
    const AppDirs none = AppDirs::from_environment({});
    // The functions can share one list because they have the same signature. A new path function
    // belongs here as well as in the checks above.
    for (auto op :
         {config_dir, preferences_path, auth_path, device_id_path, credentials_path, runtime_dir}) {
        auto r = op(none);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "unknown path");
    }
}

}  // namespace
}  // namespace node::config
