// Finding the engine and running one subcommand to completion.

#include "quorvane/locator.hpp"

#include "support/engine_sandbox.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace node::quorvane {
namespace {

using namespace node::testing;

// QUORVANE_BIN counts only when set, valid UTF-8 and not blank; it is trimmed.
TEST(ConfiguredBinary, TrimsAndIgnoresBlankOrInvalidValues) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"  /opt/x/quor.vane \t", "/opt/x/quor.vane"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"/opt/\xff/quor.vane", std::nullopt},
    };
    for (const auto& c : cases) {
        EngineEnvironment env;
        env.quorvane_bin = c.value;
        EXPECT_EQ(configured_quor_vane_binary(env), c.expected) << c.value.value_or("<unset>");
    }
}

// The home folder places follow the system ones only when HOME is set, an empty HOME included.
TEST(CommonPaths, HomePlacesOnlyWithHome) {
    EngineEnvironment env;
    EXPECT_EQ(common_quor_vane_paths(env),
              (Args{"/usr/local/bin/quor.vane", "/opt/homebrew/bin/quor.vane"}));
    env.home = "/home/ann";
    EXPECT_EQ(common_quor_vane_paths(env),
              (Args{"/usr/local/bin/quor.vane", "/opt/homebrew/bin/quor.vane",
                    "/home/ann/.local/bin/quor.vane", "/home/ann/bin/quor.vane"}));
    env.home = "";
    EXPECT_EQ(common_quor_vane_paths(env),
              (Args{"/usr/local/bin/quor.vane", "/opt/homebrew/bin/quor.vane",
                    ".local/bin/quor.vane", "bin/quor.vane"}));
}

class Locator : public ::testing::Test {
protected:
    std::string resolve() { return run_task(ioc, resolve_quor_vane_binary(box.env())); }

    boost::asio::io_context ioc;
    EngineSandbox box;
};

// The override is taken as given (trimmed) even when no file is there; the run then fails to start.
TEST_F(Locator, OverrideWinsEvenWithoutAFile) {
    fs::path missing = box.dir() / "missing" / "quor.vane";
    box.env().quorvane_bin = "  " + missing.string() + "  ";
    EXPECT_EQ(resolve(), missing.string());
    auto out = run_task(ioc, quor_vane_output(Args{"--version"}, box.env()));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "No such file or directory");
}

// A folder at a fixed place is skipped; a regular file without execute permission is chosen.
TEST_F(Locator, FixedPlacesTakeRegularFilesOnly) {
    box.env().quorvane_bin.reset();
    fs::path as_folder = box.dir() / "a" / "quor.vane";
    fs::path plain_file = box.dir() / "b" / "quor.vane";
    fs::create_directories(as_folder);
    fs::create_directories(plain_file.parent_path());
    write_text(plain_file, "not a program");
    ::chmod(plain_file.c_str(), 0644);
    box.env().system_paths = {as_folder.string(), plain_file.string()};
    EXPECT_EQ(resolve(), plain_file.string());
    auto out = run_task(ioc, quor_vane_output(Args{"--version"}, box.env()));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "Permission denied");
}

// The home folder places are tried after the system ones.
TEST_F(Locator, HomePlaces) {
    box.env().quorvane_bin.reset();
    box.env().home = box.dir().string();
    fs::create_directories(box.dir() / "bin");
    write_text(box.dir() / "bin" / "quor.vane", "");
    EXPECT_EQ(resolve(), (box.dir() / "bin" / "quor.vane").string());
}

// "which" printing nothing falls through to the login shell, which is asked "command -v"; what
// "which" prints is taken whole.
TEST_F(Locator, SearchCommandsInOrder) {
    box.env().quorvane_bin.reset();
    fs::path which = box.dir() / "which";
    fs::path shell = box.dir() / "shell";
    fs::path engine = box.dir() / "engine";
    write_script(engine, "exit 0");
    write_script(which, "test \"$1\" = quor.vane || exit 3\nexit 0");
    write_script(shell,
                 "test \"$1|$2\" = '-lc|command -v quor.vane' || exit 3\necho " + engine.string());
    box.env().which_program = which.string();
    box.env().shell = shell.string();
    EXPECT_EQ(resolve(), engine.string());

    write_script(which, "echo /found/by/which/quor.vane");
    EXPECT_EQ(resolve(), "/found/by/which/quor.vane");
}

// The login shell's answer is the last line that is an absolute path to a regular file this user
// may execute, so start-up banners around it are passed over; with no such line (or a failed
// shell) the bare name is the result.
TEST_F(Locator, LoginShellAnswerIsItsLastExecutablePathLine) {
    box.env().quorvane_bin.reset();
    const fs::path engine = box.dir() / "bin" / "quor.vane";
    const fs::path other = box.dir() / "other" / "quor.vane";
    const fs::path plain = box.dir() / "plain" / "quor.vane";
    const fs::path folder = box.dir() / "folder" / "quor.vane";
    for (const auto& p : {engine, other, plain})
        fs::create_directories(p.parent_path());
    fs::create_directories(folder);
    write_script(engine, "exit 0");
    write_script(other, "exit 0");
    write_text(plain, "not a program");
    ::chmod(plain.c_str(), 0644);
    fs::path link = box.dir() / "link-to-engine";
    fs::create_symlink(engine, link);

    struct Case {
        std::string rule;
        std::string output;
        int status;
        std::string expected;
    };
    const std::string e = engine.string();
    const Case cases[] = {
        {"banner before", "Welcome!\n" + e + "\n", 0, e},
        {"banner after", e + "\nHave a nice day\n", 0, e},
        {"last of two", other.string() + "\n" + e + "\n", 0, e},
        {"blanks and CR around", "  " + e + " \r\n", 0, e},
        {"a link to the engine", link.string() + "\n", 0, link.string()},
        {"banner only", "Welcome!\n", 0, "quor.vane"},
        {"not executable", "Welcome!\n" + plain.string() + "\n", 0, "quor.vane"},
        {"a folder", folder.string() + "\n", 0, "quor.vane"},
        {"no such file", (box.dir() / "absent").string() + "\n", 0, "quor.vane"},
        {"relative path", "bin/quor.vane\n", 0, "quor.vane"},
        {"failed shell", e + "\n", 1, "quor.vane"},
    };
    const fs::path answer = box.dir() / "answer";
    const fs::path shell = box.dir() / "shell";
    box.env().shell = shell.string();
    for (const auto& c : cases) {
        write_text(answer, c.output);
        write_script(shell, "cd " + box.dir().string() + " && cat " + answer.string() + "\nexit " +
                                std::to_string(c.status));
        EXPECT_EQ(resolve(), c.expected) << c.rule;
    }
}

// Without SHELL the default shell is asked; when nothing answers, the bare name is the result.
TEST_F(Locator, DefaultShellThenBareName) {
    box.env().quorvane_bin.reset();
    fs::path shell = box.dir() / "zsh";
    fs::path engine = box.dir() / "from-default-shell";
    write_script(engine, "exit 0");
    write_script(shell, "echo " + engine.string());
    box.env().default_shell = shell.string();
    EXPECT_EQ(resolve(), engine.string());

    box.env().default_shell = (box.dir() / "no-such-shell").string();
    box.env().shell = std::string("/bin/\xff");  // not UTF-8: the default is used, and fails
    EXPECT_EQ(resolve(), "quor.vane");
}

// Nothing is cached: an engine installed between two runs is found by the second.
TEST_F(Locator, NewInstallSeenByNextRun) {
    box.env().quorvane_bin.reset();
    fs::path place = box.dir() / "usr-local-bin" / "quor.vane";
    box.env().system_paths = {place.string()};
    EXPECT_EQ(resolve(), "quor.vane");
    fs::create_directories(place.parent_path());
    fs::copy_file(node::test::fake_engine_path(), place);
    EXPECT_EQ(resolve(), place.string());
}

// Engine runs read the null device, never the node's own standard input.
TEST_F(Locator, RunsReadTheNullDevice) {
    fs::path engine = box.dir() / "engine.sh";
    write_script(engine, "readlink /proc/self/fd/0; echo err >&2; exit 4");
    box.env().quorvane_bin = engine.string();
    auto out = run_task(ioc, quor_vane_output(Args{"x"}, box.env()));
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(engine_text(out->out), "/dev/null");
    EXPECT_EQ(out->err, "err\n");
    EXPECT_EQ(out->status.code(), 4);
}

// A subcommand is supported only when its run exits 0; printed help with status 2 is not enough.
TEST_F(Locator, CommandSupportsByExitStatusOnly) {
    box.engine().set_scenario(R"([
      {"when": ["text", "chat", "--help"], "do": [{"stdout": "usage"}, {"exit": 2}]},
      {"when": ["image", "generate", "--help"], "do": [{"exit": 0}]}
    ])");
    EXPECT_FALSE(run_task(ioc, command_supports(Args{"text", "chat", "--help"}, box.env())));
    EXPECT_TRUE(run_task(ioc, command_supports(Args{"image", "generate", "--help"}, box.env())));
    box.env().quorvane_bin = (box.dir() / "absent").string();
    EXPECT_FALSE(run_task(ioc, command_supports(Args{"image", "generate", "--help"}, box.env())));
}

// Engine text: invalid UTF-8 replaced, Unicode white space trimmed.
TEST(EngineText, DecodesAndTrims) {
    EXPECT_EQ(engine_text("\xe2\x80\x83 ok\xff \n"), "ok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace node::quorvane
