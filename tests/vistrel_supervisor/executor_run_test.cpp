// One executor run against the stand-in executor: its exact command line and environment, what
// reaches the console of each stream, the failure texts, and that both streams are read to their
// end whatever the executor prints.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "deviceauth/token_set.hpp"
#include "fixture.hpp"
#include "vistrel_supervisor/detail/executor_run.hpp"

namespace node::vistrel_supervisor {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

json::Value step(std::string word, json::Value arg) {
    return json::Object{{word, std::move(arg)}};
}

std::string one_rule(json::Array steps) {
    return json::to_text(json::Value(json::Array{json::Object{{"do", std::move(steps)}}}));
}

const std::string activity = R"({"schema":"vistrel.executor.activity.v1","step":"claimed"})";

class ExecutorRunTest : public SupervisorWorld {
protected:
    void SetUp() override {
        SupervisorWorld::SetUp();
        pairings({"enabled", "paused"});
        auto read = vistrel::credential_file(dirs_);
        ASSERT_TRUE(read.ok());
        creds_ = *read;
    }

    core::Status run_once(std::filesystem::path credentials = {}) {
        if (credentials.empty())
            credentials = credential_file();
        return node::testing::run_task(
            ioc_, run_companion_cycle(app(), engine_env(), counter_, credentials, creds_,
                                      executor_bin_, "1.2.3"));
    }

    // The messages of the log lines at `level`, in order.
    std::vector<std::string> log_lines(const std::string& level) const {
        std::vector<std::string> out;
        for (const auto& p : events_->named("node:log")) {
            auto v = parsed(p);
            if (v.find("level")->as_string() == level)
                out.push_back(v.find("message")->as_string());
        }
        return out;
    }

    std::atomic<std::size_t> counter_{0};
    vistrel::ExecutorCredentials creds_;
};

// The executor gets exactly its nine arguments, the two variables, the work folder as its working
// folder and the null device as standard input; the node's access token goes nowhere near it.
TEST_F(ExecutorRunTest, StartsTheExecutorWithItsCommandLineAndEnvironment) {
    deviceauth::TokenSet set;
    set.access_token = "access-token-1";
    ASSERT_TRUE(deviceauth::save(folder_ / "auth.json", set).ok());

    ASSERT_TRUE(run_once().ok());
    ASSERT_TRUE(run_once().ok());

    auto log = runs();
    ASSERT_EQ(log.size(), 2u);
    const std::string work = (folder_ / "vistrel-work").string();
    auto args = [](const json::Value& run) {
        std::vector<std::string> out;
        for (const auto& a : run.find("args")->array())
            out.push_back(a.as_string());
        return out;
    };
    EXPECT_THAT(args(log[0]),
                ElementsAre("--credential-file", credential_file().string(), "--once", "--max-jobs",
                            "1", "--start-index", "0", "--version", "1.2.3"));
    EXPECT_EQ(args(log[1])[6], "1");
    EXPECT_EQ(counter_.load(), 2u);
    EXPECT_EQ(log[0].find("cwd")->as_string(), work);
    EXPECT_EQ(log[0].find("stdin")->as_string(), "/dev/null");
    std::vector<std::string> env;
    for (const auto& e : log[0].find("env")->array())
        env.push_back(e.as_string());
    EXPECT_THAT(env, ::testing::Contains("VISTREL_EXECUTOR_WORKDIR=" + work));
    EXPECT_THAT(env, ::testing::Contains(std::string("QUOR_VANE_BIN=") + NODE_FAKE_ENGINE_PATH));
    EXPECT_THAT(env, ::testing::Contains("FAKE_EXECUTOR_LOG=" + executor_log().string()));
    for (const auto& e : env)
        EXPECT_THAT(e, ::testing::Not(HasSubstr("access-token-1")));
    EXPECT_TRUE(std::filesystem::is_directory(work));
}

// Activity lines go out as "node:activity"; every other line is one fixed warning; a run that
// printed such lines and exited 0 is still a success.
TEST_F(ExecutorRunTest, ForwardsActivityLinesAndWarnsAboutOthers) {
    scenario(one_rule({
        step("stdout", activity + "\n"),
        step("stdout", R"({"schema":"vistrel.executor.activity.v1","n":1})"
                       "\r\n"),
        step("stdout", "[1,2]\n"),
        step("stdout", R"({"step":"x"})"
                       "\n"),
        step("stdout", R"({"schema":"vistrel.executor.activity.v2"})"
                       "\n"),
        step("stdout", R"({"schema":1})"
                       "\n"),
        step("stdout", "\n"),
        step("stdout", "not json\n"),
        step("stdout", R"({"schema":"vistrel.executor.activity.v1","note":"key secret-0"})"),
    }));
    ASSERT_TRUE(run_once().ok());
    EXPECT_THAT(
        events_->named("node:activity"),
        ElementsAre(activity, R"({"n":1,"schema":"vistrel.executor.activity.v1"})",
                    R"({"note":"key [redacted]","schema":"vistrel.executor.activity.v1"})"));
    const std::string unsupported = "Vistrel executor emitted an unsupported event";
    const std::string malformed = "Vistrel executor emitted malformed activity data";
    EXPECT_THAT(log_lines("warn"), ElementsAre(unsupported, unsupported, unsupported, unsupported,
                                               malformed, malformed));
    EXPECT_TRUE(log_lines("error").empty());
}

// Every standard error line, empty ones too, reaches the log masked and cut to 2000 characters.
TEST_F(ExecutorRunTest, LogsStandardErrorMaskedAndCut) {
    scenario(one_rule({
        step("stderr", "using secret-0 and secret-0\n"),
        step("stderr", "\n"),
        step("stderr", "paused pairing secret-1\r\n"),
        step("repeat", json::Object{{"stream", "stderr"}, {"text", "y"}, {"count", 5000}}),
        // A carriage return is dropped only before a line feed: the last line, which has none,
        // keeps its own.
        step("stderr", "\nplain\r\nlast\r"),
    }));
    ASSERT_TRUE(run_once().ok());
    EXPECT_THAT(log_lines("error"),
                ElementsAre("using [redacted] and [redacted]", "", "paused pairing [redacted]",
                            std::string(2000, 'y'), "plain", "last\r"));
}

// A long credential (a signed token, say) printed many times on one line shrinks to a mark ten
// characters long at each occurrence, so the 2000 characters the log keeps reach far into the
// line: no part of a credential may show through where the line was cut before masking.
TEST_F(ExecutorRunTest, ALongCredentialRepeatedPastTheLineCapIsStillMasked) {
    const std::string token(1000, 'k');
    creds_.pairings[0].credential = token;
    scenario(one_rule({
        step("repeat", json::Object{{"stream", "stderr"}, {"text", token}, {"count", 300}}),
        step("stderr", "\n"),
    }));
    ASSERT_TRUE(run_once().ok());
    std::string masked;
    for (int i = 0; i < 200; ++i)
        masked += "[redacted]";
    EXPECT_THAT(log_lines("error"), ElementsAre(masked));
}

// The failure texts of a run; each attempt uses up one run index.
TEST_F(ExecutorRunTest, FailuresBecomeTheirTexts) {
    scenario(one_rule({step("exit", 3)}));
    EXPECT_EQ(run_once().error().message(), "Vistrel executor exited with 3");

    scenario(one_rule({step("signal", 15)}));
    EXPECT_EQ(run_once().error().message(), "Vistrel executor exited with a signal");

    executor_bin_ = (tmp_.path() / "missing" / "vistrel-executor").string();
    EXPECT_THAT(run_once().error().message(),
                ::testing::StartsWith("Could not start Vistrel executor: "));

    // A work folder that cannot be made: the credential file's folder is a file.
    std::ofstream(tmp_.path() / "plain-file") << "x";
    auto blocked = run_once(tmp_.path() / "plain-file" / "creds.json");
    ASSERT_FALSE(blocked.ok());
    EXPECT_FALSE(blocked.error().message().empty());

    EXPECT_EQ(counter_.load(), 4u);
    EXPECT_EQ(runs().size(), 2u);
}

// A line that is no UTF-8 ends what reaches the console from that stream, but the rest is still
// read: the executor, which goes on to print far more than a pipe holds, exits and the run ends.
TEST_F(ExecutorRunTest, ReadsBothStreamsToTheEndAfterABadLine) {
    const json::Array bad_line{0x66, 0xFF, 0x0A};
    scenario(one_rule({
        step("stdout", activity + "\n"),
        step("stderr", "before\n"),
        step("raw_stdout", bad_line),
        step("raw_stderr", bad_line),
        step("stdout", activity + "\n"),
        step("stderr", "after\n"),
        step("repeat", json::Object{{"stream", "stdout"}, {"text", "z\n"}, {"count", 300000}}),
        step("repeat", json::Object{{"stream", "stderr"}, {"text", "z\n"}, {"count", 300000}}),
        step("exit", 0),
    }));
    ASSERT_TRUE(run_once().ok());
    EXPECT_THAT(events_->named("node:activity"), ElementsAre(activity));
    EXPECT_THAT(log_lines("error"), ElementsAre("before"));
    EXPECT_TRUE(log_lines("warn").empty());
}

// A line of 1 MiB without a break is cut and dropped to its end; the lines after it still count.
TEST_F(ExecutorRunTest, AnEndlessLineIsCutAndTheNextLinesStillCount) {
    scenario(one_rule({
        step("repeat", json::Object{{"stream", "stdout"}, {"text", "x"}, {"count", 1 << 20}}),
        step("stdout", "\n" + activity + "\n"),
        step("repeat",
             json::Object{{"stream", "stderr"}, {"text", "\xC3\xA9"}, {"count", 1 << 19}}),
        step("stderr", "\nnext\n"),
    }));
    ASSERT_TRUE(run_once().ok());
    EXPECT_THAT(events_->named("node:activity"), ElementsAre(activity));
    EXPECT_THAT(log_lines("warn"), ElementsAre("Vistrel executor emitted malformed activity data"));
    std::string kept;
    for (int i = 0; i < 2000; ++i)
        kept += "\xC3\xA9";
    EXPECT_THAT(log_lines("error"), ElementsAre(kept, "next"));
}

}  // namespace
}  // namespace node::vistrel_supervisor
