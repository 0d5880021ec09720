#include "linux_startup/detail/existing_node.hpp"
#include "linux_startup/startup_fixture.hpp"

#include <gtest/gtest.h>

namespace node::linux_startup {
namespace {

using std::string_literals::operator""s;

TEST(ExistingNode, LowestMatchingProcessOfTheSameUser) {
    test::StartupFixture fx;
    fx.add_process("4242", "quor.vane-node", "1000", "/own\0"s);        // the own process
    fx.add_process("100", "quor.vane-node", "1001", "/other-user\0"s);  // another user
    fx.add_process("150", "quor.vane-nod", "1000", "/wrong-name\0"s);   // not a node name
    fx.add_process("900", "quor.vane-node", "1000", "/opt/later\0--x\0"s);
    fx.add_process("300", "quor-vane-node", "1000", "\0/opt/first\0"s);  // empty first piece
    // Both entries match by name and user, but their folder names are not numbers, so they are not
    // processes to consider.
    fx.write(fx.proc() / "self" / "status", "Name:\tquor.vane-node\nUid:\t1000\t1000\n");
    fx.write(fx.proc() / "abc" / "status", "Name:\tquor.vane-node\nUid:\t1000\t1000\n");
    // Of the entries, only 300 and 900 pass every test, and the lower PID wins. Its detail skips
    // the empty first piece of the command line.
    const auto found = existing_node_process(4242, 1000, fx.proc());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, 300u);
    EXPECT_EQ(found->detail, "/opt/first");
}

// Without a usable command line the detail is the executable's own name.
TEST(ExistingNode, DetailFallsBackToTheExecutableName) {
    struct Case {
        const char* name;
        std::optional<std::string> cmdline;
        std::string detail;
    };
    // The ""s literals keep embedded NUL bytes; a plain C string would end at the first one. The
    // process is named with hyphens, yet the fallback has the dot, so it is a fixed name and not
    // the one from the status file. A blank first piece also falls back, but one with real text
    // keeps its spaces.
    const Case cases[] = {
        {"empty command line", ""s, "quor.vane-node"},
        {"no cmdline file", std::nullopt, "quor.vane-node"},
        {"blank first piece", "   \0/x\0"s, "quor.vane-node"},
        {"kept untrimmed", " /opt/n \0"s, " /opt/n "},
        {"invalid UTF-8 replaced", "/opt/\xff\0"s, "/opt/\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        test::StartupFixture fx;
        fx.add_process("77", "quor-vane-node", "1000", c.cmdline);
        const auto found = existing_node_process(1, 1000, fx.proc());
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(found->detail, c.detail) << c.name;
    }
}

TEST(ExistingNode, NothingWhenNoneFitsOrProcCannotBeListed) {
    test::StartupFixture fx;
    // PID 10 belongs to another user. PID 11 has a single number on its "Uid:" line, so its
    // effective user is unknown and it cannot match.
    fx.add_process("10", "quor.vane-node", "0");
    fx.write(fx.proc() / "11" / "status", "Name:\tquor.vane-node\nUid:\t1000\n");
    EXPECT_FALSE(existing_node_process(1, 1000, fx.proc()).has_value());
    EXPECT_FALSE(existing_node_process(1, 1000, fx.root() / "no-such-proc").has_value());
}

}  // namespace
}  // namespace node::linux_startup
