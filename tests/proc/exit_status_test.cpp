/*
 * Checks how a wait status turns into text, exit code, signal and success flag. One test feeds in
 * raw integers built by hand, the other runs shells that exit or kill themselves and reads the
 * status that run_collect hands back. Both walk a table, so a new case is normally just a new row.
 */
#include "proc/exit_status.hpp"

#include "proc/collect.hpp"
#include "proc/command_helpers.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <signal.h>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::proc {
namespace {

// The shared text of a wait status: exit code, or signal number with its name and core flag.
TEST(ExitStatus, TextForms) {
    struct Case {
        int raw;
        const char* text;
        bool success;
    };
    // The raw values follow the Linux wait layout: the exit code sits in bits 8 to 15, a signal in
    // the low seven bits, and 0x80 marks a core dump. So 3 << 8 is code 3, and SIGSEGV | 0x80 is
    // 11 + 128 = 139.
    const std::vector<Case> cases = {
        {0, "exit status: 0", true},
        {3 << 8, "exit status: 3", false},
        {255 << 8, "exit status: 255", false},
        {SIGKILL, "signal: 9 (SIGKILL)", false},
        {SIGTERM, "signal: 15 (SIGTERM)", false},
        {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)", false},
        {SIGRTMIN + 2, nullptr, false},
    };
    for (const auto& c : cases) {
        ExitStatus status(c.raw);
        if (c.text) {
            EXPECT_EQ(status.text(), c.text) << c.raw;
        }
        EXPECT_EQ(status.success(), c.success) << c.raw;
    }
    // SIGRTMIN is not a compile-time constant in glibc, so its row has a null text and the
    // expected string is built here.
    EXPECT_EQ(ExitStatus(SIGRTMIN + 2).text(), "signal: " + std::to_string(SIGRTMIN + 2));
    EXPECT_EQ(ExitStatus(3 << 8).code(), 3);
    EXPECT_EQ(ExitStatus(SIGKILL).signal(), SIGKILL);
    EXPECT_FALSE(ExitStatus(SIGKILL).code().has_value());
}

// Real children report the status they ended with: a code, or the signal that killed them.
TEST(ExitStatus, FromRealChildren) {
    struct Case {
        const char* script;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"exit 0", "exit status: 0"},
        {"exit 3", "exit status: 3"},
        {"kill -9 $$", "signal: 9 (SIGKILL)"},
        {"kill -TERM $$", "signal: 15 (SIGTERM)"},
    };
    run_async([&]() -> asio::awaitable<void> {
        for (const auto& c : cases) {
            auto out = co_await run_collect(node::test::sh(c.script));
            EXPECT_TRUE(out.ok());
            if (out.ok()) {
                EXPECT_EQ(out->status.text(), c.text) << c.script;
            }
        }
    });
}

}  // namespace
}  // namespace node::proc
