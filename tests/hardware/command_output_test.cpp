#include "hardware/detail/command_output.hpp"

#include "hardware/machine_fixture.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;

namespace node::hardware {
namespace {

struct ToolCase {
    std::string rule;
    std::string body;
    std::optional<std::string> output;
};

// A tool's answer counts only when it exits with status 0 and prints something besides white
// space; its standard error never counts, and its output is decoded lossily and trimmed.
TEST(CommandOutputTest, OnlyASuccessfulNonBlankAnswerCounts) {
    const std::vector<ToolCase> cases = {
        {"trimmed answer", "printf '  6.1.0-28-arm64\\n\\n'", "6.1.0-28-arm64"},
        {"inner lines kept", "printf 'a\\n b \\n'", "a\n b"},
        {"non-zero status", "printf 'partial'; exit 3", std::nullopt},
        {"killed by a signal", "printf 'partial'; kill -9 $$", std::nullopt},
        {"blank output", "printf ' \\n\\t\\n'", std::nullopt},
        {"nothing printed", "exit 0", std::nullopt},
        {"standard error only", "printf 'warning' >&2", std::nullopt},
        {"standard error ignored", "printf 'noise' >&2; printf 'value'", "value"},
        {"invalid UTF-8 replaced", "printf 'GPU \\377 one'", "GPU \xEF\xBF\xBD one"},
        {"standard input is empty", "read line; printf 'read:%s' \"$line\"", "read:"},
    };
    test::Machine machine;
    for (const auto& c : cases) {
        machine.tool("probe-tool", c.body);
        std::optional<std::string> got;
        node::testing::run_async([&]() -> asio::awaitable<void> {
            got = co_await command_output("probe-tool", {}, machine.roots());
        });
        EXPECT_EQ(got, c.output) << c.rule;
    }
}

// The arguments reach the tool one by one, unsplit and unexpanded.
TEST(CommandOutputTest, ArgumentsArePassedAsAVector) {
    test::Machine machine;
    machine.tool("probe-tool", "printf '[%s]' \"$@\"");
    std::optional<std::string> got;
    node::testing::run_async([&]() -> asio::awaitable<void> {
        std::vector<std::string> args = {"--format=csv,noheader", "two words", "$HOME", ""};
        got = co_await command_output("probe-tool", std::move(args), machine.roots());
    });
    EXPECT_EQ(got, "[--format=csv,noheader][two words][$HOME][]");
}

// A tool that is not on the PATH, or a path that does not lead to a program, gives nothing.
TEST(CommandOutputTest, AMissingToolGivesNothing) {
    test::Machine machine;
    machine.file("bin/not-executable", "#!/bin/sh\nprintf x\n");
    for (std::string program :
         {std::string("nvidia-smi"), (machine.root() / "bin/not-executable").string(),
          (machine.root() / "bin/absent").string()}) {
        std::optional<std::string> got = "unset";
        node::testing::run_async([&]() -> asio::awaitable<void> {
            got = co_await command_output(program, {}, machine.roots());
        });
        EXPECT_EQ(got, std::nullopt) << program;
    }
}

}  // namespace
}  // namespace node::hardware
