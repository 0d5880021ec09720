#include "linux_startup/prepare.hpp"

#include "core/version.hpp"
#include "linux_startup/startup_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace node::linux_startup {
namespace {

using std::string_literals::operator""s;

// Keeps an unset variable apart from an empty one, which the renderer cases depend on. The value
// is copied because a later setenv may invalidate the pointer from getenv.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// The root refusal: the message behind the prefix on standard error, the error dialog with the
// GIO variables removed from its environment, then exit status 1.
TEST(PrepareDeathTest, RootIsRefusedAfterTheDialog) {
    test::StartupFixture fx;
    fx.set_own_uid("0");
    fx.install_zenity();
    // Set beforehand so that their absence from the dialog's environment proves they were removed
    // and not merely never there.
    fx.set_env("GIO_MODULE_DIR", "/app/gio");
    fx.set_env("GIO_EXTRA_MODULES", "/app/gio");
    linux_startup::StartupSystem system = fx.system();
    // The fixture's writer collects text in memory, where EXPECT_EXIT cannot see it. Without a
    // writer the message goes to the real standard error, which the death test matches.
    system.write_error = nullptr;
    EXPECT_EXIT(prepare(system), ::testing::ExitedWithCode(1),
                "quor.vane node: quor.vane node must not be run with sudo.\n\nLaunch "
                "`quor.vane-node` as your signed-in desktop user.\n");
    const auto calls = fx.dialog_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"--error", "--title=quor.vane node", "--text",
                                        std::string(root_refusal_message)}));
    EXPECT_FALSE(calls[0].env.contains("GIO_MODULE_DIR"));
    EXPECT_FALSE(calls[0].env.contains("GIO_EXTRA_MODULES"));
}

TEST(PrepareDeathTest, RootIsRefusedAlsoWithoutZenity) {
    test::StartupFixture fx;
    fx.set_own_uid("0");
    // The refusal must not depend on the dialog: with no zenity to start, the message and exit
    // status 1 stay the same.
    fx.remove_zenity_from_path();
    linux_startup::StartupSystem system = fx.system();
    system.write_error = nullptr;
    EXPECT_EXIT(prepare(system), ::testing::ExitedWithCode(1), "must not be run with sudo");
}

// Another node of the same user: a warning and a warning dialog, then start-up goes on.
TEST(Prepare, AnotherNodeIsReportedAndStartupGoesOn) {
    test::StartupFixture fx;
    fx.install_zenity();
    fx.set_env("GIO_MODULE_DIR", "/app/gio");
    fx.add_process("812", "quor.vane-node", "1000", "/opt/quor.vane-node\0--background\0"s);
    prepare(fx.system());

    const std::string message = other_instance_message(812, "/opt/quor.vane-node");
    EXPECT_EQ(message,
              "Another quor.vane node is already running (PID 812):\n/opt/quor.vane-node\n\nIts "
              "window will be brought forward. If no window appears or the running copy is older, "
              "stop it with:\n\npkill -x quor.vane-node\npkill -x quor-vane-node\n\nThen launch "
              "`quor.vane-node` " +
                  std::string(core::product_version) + " again.");
    EXPECT_EQ(fx.errors(), "quor.vane node: " + message + "\n");
    const auto calls = fx.dialog_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"--warning", "--title=quor.vane node is already running",
                                        "--text", message}));
    EXPECT_FALSE(calls[0].env.contains("GIO_MODULE_DIR"));
}

// No "Uid:" value of the own process: neither the refusal nor the scan happens.
TEST(Prepare, UnknownOwnUserSkipsTheUserChecks) {
    test::StartupFixture fx;
    fx.install_zenity();
    // The single 0 is the real user; the effective one is missing. If the 0 were used instead,
    // prepare would refuse to run as root, and PID 812 below would count as a second node if the
    // scan ran.
    fx.write(fx.proc() / "self" / "status", "Name:\tquor.vane-node\nUid:\t0\n");
    fx.add_process("812", "quor.vane-node", "0");
    prepare(fx.system());
    EXPECT_EQ(fx.errors(), "");
    EXPECT_TRUE(fx.dialog_calls().empty());
}

TEST(Prepare, GioModulesOfTheApplicationFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> appdir_folder;  // created under the application folder
        bool set_appdir;
        bool expect_set;
    };
    // The first row has a usable folder but no APPDIR, so the folder is never looked at. The last
    // has APPDIR but nothing in it. Both leave the variables as they were.
    const Case cases[] = {
        {"APPDIR unset", "usr/lib/gio/modules", false, false},
        {"only another architecture", "usr/lib/x86_64-linux-gnu/gio/modules", true, true},
        {"no candidate", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        test::StartupFixture fx;
        const auto app = fx.root() / "app";
        std::filesystem::create_directories(app);
        if (c.appdir_folder)
            std::filesystem::create_directories(app / *c.appdir_folder);
        // Unset explicitly when the row asks for it, as the test process may have inherited an
        // APPDIR.
        fx.set_env("APPDIR",
                   c.set_appdir ? std::optional<std::string>(app.string()) : std::nullopt);
        // One variable starts with a marker and the other unset, so the checks tell "left alone"
        // from "set" and from "cleared". Going through set_env also saves the old values, so what
        // prepare sets is undone as well.
        fx.set_env("GIO_MODULE_DIR", "before");
        fx.set_env("GIO_EXTRA_MODULES", std::nullopt);
        prepare(fx.system());
        if (c.expect_set) {
            // The folder is read without a check, so a row that expects the variables to be set
            // must name one.
            EXPECT_EQ(env("GIO_MODULE_DIR"), (app / *c.appdir_folder).string()) << c.name;
            EXPECT_EQ(env("GIO_EXTRA_MODULES"), (app / *c.appdir_folder).string()) << c.name;
        } else {
            EXPECT_EQ(env("GIO_MODULE_DIR"), "before") << c.name;
            EXPECT_EQ(env("GIO_EXTRA_MODULES"), std::nullopt) << c.name;
        }
    }
}

// The renderer switch: only an NVIDIA card without the bridge and without a value of the user's
// turns the compatible renderer on.
TEST(Prepare, RendererSwitch) {
    struct Ldconfig {
        const char* listing;
        int status;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> cards;
        std::vector<Ldconfig> tools;  // tried in order; an empty list tries a missing one
        std::optional<std::string> preset;
        std::optional<std::string> expected;
    };
    const char* bridge = "\tlibnvidia-egl-gbm.so.1 (libc6,AArch64) => /usr/lib/x.so.1\n";
    // A card0 with vendor 0x10de and a listing without the bridge library gives "1". The same card
    // with the bridge listed gives no value, even if only the second tool lists it. A listing from
    // a tool that exits with 1 is ignored, so that row gives "1" too. Any value of the user's is
    // kept, including an empty one. renderD128 is no card entry, so its vendor does not count.
    const Case cases[] = {
        {"no card", {}, {}, std::nullopt, std::nullopt},
        {"other vendor", {{"card0", "0x8086\n"}}, {}, std::nullopt, std::nullopt},
        {"not a card entry", {{"renderD128", "0x10de\n"}}, {}, std::nullopt, std::nullopt},
        {"bridge listed", {{"card0", "0x10de\n"}}, {{bridge, 0}}, std::nullopt, std::nullopt},
        {"bridge missing", {{"card0", "0x10de\n"}}, {{"libc.so.6\n", 0}}, std::nullopt, "1"},
        {"no ldconfig at all", {{"card1", "0x10de"}}, {}, std::nullopt, "1"},
        {"vendor in capitals", {{"card0", "0X10DE\n"}}, {}, std::nullopt, "1"},
        {"second card is NVIDIA",
         {{"card0", "0x1002\n"}, {"card1", "0x10de\n"}},
         {},
         std::nullopt,
         "1"},
        {"user's value kept", {{"card0", "0x10de\n"}}, {}, "0", "0"},
        {"user's empty value kept", {{"card0", "0x10de\n"}}, {}, "", ""},
        {"failing tool does not count", {{"card0", "0x10de\n"}}, {{bridge, 1}}, std::nullopt, "1"},
        {"next tool after one without it",
         {{"card0", "0x10de\n"}},
         {{"libc.so.6\n", 0}, {bridge, 0}},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        test::StartupFixture fx;
        for (const auto& [name, vendor] : c.cards)
            fx.add_card(name, vendor);
        linux_startup::StartupSystem system = fx.system();
        // Each row starts with a path that does not exist, so a missing tool must be passed over
        // before the listed ones are tried.
        system.ldconfig_candidates = {(fx.root() / "tools" / "missing").string()};
        int n = 0;
        for (const Ldconfig& t : c.tools)
            system.ldconfig_candidates.push_back(
                fx.ldconfig("ldconfig" + std::to_string(n++), t.listing, t.status));
        fx.set_env("WEBKIT_DISABLE_DMABUF_RENDERER", c.preset);
        prepare(system);
        EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.expected) << c.name;
        // Both optionals are tested for presence, not content. With the preset "0" the expected
        // value is also "0", but nothing was switched, so no notice may appear.
        const bool switched = !c.preset && c.expected;
        EXPECT_EQ(fx.errors(), switched ? std::string(renderer_notice) : "") << c.name;
    }
}

}  // namespace
}  // namespace node::linux_startup
