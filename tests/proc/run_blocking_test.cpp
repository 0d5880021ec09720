#include "proc/run_blocking.hpp"

#include "proc/command_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace node::proc {
namespace {

using node::test::command;
using node::test::sh;

// Sets a variable of the test process for one test and puts the old state back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(RunBlocking, CollectsBothStreamsAndTheStatus) {
    auto out = run_blocking(sh("printf out; printf err >&2; exit 3"));
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->out, "out");
    EXPECT_EQ(out->err, "err");
    EXPECT_EQ(out->status.code(), 3);
}

// A child that writes more than a pipe holds to the stream the node reads second must not stall.
TEST(RunBlocking, LargeOutputOnBothStreamsDoesNotStall) {
    auto out = run_blocking(
        sh("head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero; head -c 1000 /dev/zero >&2"));
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->out.size(), 300000u);
    EXPECT_EQ(out->err.size(), 301000u);
    EXPECT_TRUE(out->status.success());
}

TEST(RunBlocking, AMissingProgramIsAStartFailure) {
    auto out = run_blocking(command("no-such-program-for-this-test"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "not found");
}

TEST(RunBlocking, StdinIsNeverTheNodesOwn) {
    Command c = sh("cat; echo end");
    c.stdin_mode = Stdio::pipe;
    auto out = run_blocking(c);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->out, "end\n");
}

// Removed names leave the inherited environment; a name also given in `env` keeps that value.
TEST(RunBlocking, RemovedVariablesAreNotInherited) {
    ScopedEnv gone("RUN_BLOCKING_TEST_GONE", "inherited");
    ScopedEnv kept("RUN_BLOCKING_TEST_KEPT", "inherited");
    ScopedEnv replaced("RUN_BLOCKING_TEST_REPLACED", "inherited");
    Command c =
        sh("printf '%s|%s|%s' \"${RUN_BLOCKING_TEST_GONE-unset}\" "
           "\"$RUN_BLOCKING_TEST_KEPT\" \"$RUN_BLOCKING_TEST_REPLACED\"");
    c.env_remove = {"RUN_BLOCKING_TEST_GONE", "RUN_BLOCKING_TEST_REPLACED"};
    c.env = {{"RUN_BLOCKING_TEST_REPLACED", "given"}};
    auto out = run_blocking(c);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->out, "unset|inherited|given");
}

}  // namespace
}  // namespace node::proc
