// The supervisor's rules that need no process and no service: the diagnostics list, the restart
// request, when a runtime check is due, the masking of credentials, UTF-8 judged over split
// pieces, the poller's cursor, the executor's exit texts and the companion service settings
// of a run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "core/json.hpp"
#include "rt/blocking_pool.hpp"
#include "vistrel_supervisor/detail/activity_poller.hpp"
#include "vistrel_supervisor/detail/executor_run.hpp"
#include "vistrel_supervisor/detail/line_reader.hpp"
#include "vistrel_supervisor/detail/redact.hpp"
#include "vistrel_supervisor/supervisor.hpp"
#include "vistrel_supervisor/supervisor_state.hpp"

namespace node::vistrel_supervisor {
namespace {

namespace json = core::json;
using namespace std::chrono_literals;

vistrel::ExecutorCredentials with_credentials(std::vector<std::string> secrets) {
    vistrel::ExecutorCredentials c;
    for (auto& s : secrets) {
        vistrel::LocalPairing p;
        p.credential = std::move(s);
        c.pairings.push_back(std::move(p));
    }
    return c;
}

// The 121st line leaves 101, the oldest 20 gone; the list comes back oldest first.
TEST(Diagnostics, AFullListLosesItsTwentyOldestLines) {
    VistrelSupervisorState state;
    for (int i = 1; i <= 120; ++i)
        state.push_diagnostic("line " + std::to_string(i));
    EXPECT_EQ(state.diagnostics().size(), 120u);
    state.push_diagnostic("line 121");
    auto list = state.diagnostics();
    ASSERT_EQ(list.size(), 101u);
    EXPECT_EQ(list.front(), "line 21");
    EXPECT_EQ(list.back(), "line 121");
}

// Copies of the handle share one state; a restart clears the pause and leaves a request.
TEST(SupervisorState, CopiesShareTheStateAndARestartClearsThePause) {
    VistrelSupervisorState state;
    VistrelSupervisorState copy = state;
    copy.inner().paused_after_failure = true;
    copy.push_diagnostic("failed");
    state.request_restart();
    EXPECT_FALSE(copy.inner().paused_after_failure);
    EXPECT_TRUE(copy.inner().restart_requested);
    EXPECT_THAT(state.diagnostics(), ::testing::ElementsAre("failed"));
}

// Every setting of the run reaches the companion service's requests: the folders, waits, clock
// and pool of the handle, the sign-in service, the extra CA and the process's environment.
TEST(CompanionOptions, CarryEverySettingOfTheRun) {
    struct StoppedClock final : rt::Clock {
        std::uint64_t epoch_seconds() const override { return 1; }
        TimePoint steady_now() const override { return {}; }
        boost::asio::awaitable<void> sleep(Duration) const override { co_return; }
    } clock;
    rt::BlockingPool pool(1);
    run_context::AppHandle app;
    app.dirs = config::AppDirs::at("/run/node-test/config");
    app.timings.http_connect = 7s;
    app.clock = &clock;
    app.pool = &pool;
    deviceauth::AccountService account;
    account.origin = "https://accounts.test";
    ::setenv("NODE_COMPANION_OPTIONS_TEST", "set", 1);

    const vistrel::VistrelOptions options = companion_options(app, account, "CA PEM");

    EXPECT_EQ(options.dirs.config_folder(), app.dirs.config_folder());
    EXPECT_EQ(options.timings.http_connect, 7s);
    EXPECT_EQ(options.clock, &clock);
    EXPECT_EQ(options.pool, &pool);
    EXPECT_EQ(options.account.origin, "https://accounts.test");
    EXPECT_EQ(options.extra_ca_pem, "CA PEM");
    EXPECT_EQ(options.env("NODE_COMPANION_OPTIONS_TEST"), "set");
    ::unsetenv("NODE_COMPANION_OPTIONS_TEST");
}

// A check is due without a cached executor, or once 3600 whole seconds have passed.
TEST(RuntimeCheck, IsDueHourlyCountedInWholeSeconds) {
    const rt::Clock::TimePoint last{1000h};
    struct Case {
        bool cached;
        std::chrono::milliseconds since;
        bool due;
    } cases[] = {
        {false, 0ms, true},      {true, 0ms, false},      {true, 3599900ms, false},
        {true, 3600000ms, true}, {true, 7200000ms, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runtime_check_due(c.cached, last, last + c.since), c.due)
            << c.cached << " " << c.since.count();
}

// Each non-empty credential is masked wherever it occurs, before the cut to 2000 characters.
TEST(Redact, MasksEveryCredentialBeforeTheCut) {
    const auto creds = with_credentials({"tok-A", "", "tok-B"});
    struct Case {
        std::string line;
        std::string expected;
    } cases[] = {
        {"no secret here", "no secret here"},
        {"tok-A and tok-A", "[redacted] and [redacted]"},
        {"tok-Btok-A", "[redacted][redacted]"},
        // Escaped as JSON, a URL or HTML would write it.
        {R"(tok\u002dA in {"k":"tok\u002DB"})", R"([redacted] in {"k":"[redacted]"})"},
        {"?c=tok%2DA&d=%74ok-B <b>tok&#45;A tok&hyphen;B</b>",
         "?c=[redacted]&d=[redacted] <b>[redacted] tok&hyphen;B</b>"},
        {std::string(1995, 'x') + "tok&#x2d;A", std::string(1995, 'x') + "[reda"},
        {"", ""},
        {std::string(5000, 'x'), std::string(2000, 'x')},
        // A credential that straddles the 2000th character is still masked.
        {std::string(1998, 'x') + "tok-A", std::string(1998, 'x') + "[r"},
        // Characters, not bytes: 2500 two-byte characters keep 2000 of them.
        {[] {
             std::string s;
             for (int i = 0; i < 2500; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 2000; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact(c.line, creds), c.expected) << c.line.substr(0, 40);
    // A pairing with an empty credential masks nothing.
    EXPECT_EQ(redact("abc", with_credentials({""})), "abc");
}

// Every string of an activity object is masked, keys and nested values included.
TEST(Redact, MasksEveryStringOfAnActivityObject) {
    auto value = json::parse_value(
        R"({"schema":"vistrel.executor.activity.v1","tok-A":1,"detail":{"list":["x tok-A",2,"tok-B"]},"n":3})");
    ASSERT_TRUE(value.ok());
    auto masked = mask_value(*value, with_credentials({"tok-A", "tok-B"}));
    EXPECT_EQ(json::to_text(masked),
              R"({"[redacted]":1,"detail":{"list":["x [redacted]",2,"[redacted]"]},"n":3,)"
              R"("schema":"vistrel.executor.activity.v1"})");
}

// UTF-8 is judged over the whole line, also when a character is split between two reads.
TEST(Utf8Tracker, JudgesPiecesAsOneText) {
    struct Case {
        std::vector<std::string> pieces;
        bool valid;
    } cases[] = {
        {{"plain"}, true},         {{"\xC3", "\xA9"}, true}, {{"\xF0\x9F", "\x98", "\x80"}, true},
        {{"ok", "\xFF"}, false},   {{"\xC3"}, false},  // a character left open at the end
        {{"\xC3", "x"}, false},                        // a lead byte followed by no continuation
        {{"\xED\xA0\x80"}, false},                     // a surrogate
        {{"ab\x80"}, false},                           // a lone continuation byte
    };
    for (const auto& c : cases) {
        Utf8Tracker t;
        for (const auto& p : c.pieces)
            t.feed(p);
        EXPECT_EQ(t.finish(), c.valid) << ::testing::PrintToString(c.pieces);
    }
    EXPECT_EQ(drop_partial_character("ab\xE2\x82"), "ab");
    EXPECT_EQ(drop_partial_character("ab\xE2\x82\xAC"), "ab\xE2\x82\xAC");
}

// Only a JSON integer from 0 to the largest 64-bit value moves the cursor.
TEST(ActivityCursor, OnlyAnUnsignedIntegerMovesIt) {
    struct Case {
        const char* reply;
        std::optional<std::uint64_t> previous;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {R"({"cursor":17})", std::nullopt, 17},
        {R"({"cursor":0})", 5, 0},
        {R"({"cursor":18446744073709551615})", std::nullopt, 18446744073709551615ull},
        {R"({"cursor":18446744073709551616})", 17, 17},
        {R"({"cursor":17.5})", 17, 17},
        {R"({"cursor":-1})", 17, 17},
        {R"({"cursor":"18"})", 17, 17},
        {R"({"cursor":null})", std::nullopt, std::nullopt},
        {R"({})", 17, 17},
        {R"([17])", 17, 17},
    };
    for (const auto& c : cases) {
        auto v = json::parse_value(c.reply);
        ASSERT_TRUE(v.ok()) << c.reply;
        EXPECT_EQ(next_cursor(*v, c.previous), c.expected) << c.reply;
    }
}

// Exit code 0 is success; another code and a signal are the two failure texts.
TEST(ExecutorExit, CodesAndSignalsBecomeTheirTexts) {
    EXPECT_TRUE(exit_outcome(0).ok());
    EXPECT_EQ(exit_outcome(3 << 8).error().message(), "Vistrel executor exited with 3");
    EXPECT_EQ(exit_outcome(255 << 8).error().message(), "Vistrel executor exited with 255");
    EXPECT_EQ(exit_outcome(SIGTERM).error().message(), "Vistrel executor exited with a signal");
}

// The work folder sits beside the credential file, or in "." when the path has no folder.
TEST(ExecutorRun, WorkFolderSitsBesideTheCredentialFile) {
    EXPECT_EQ(work_folder_for("/cfg/creds.json"), std::filesystem::path("/cfg/vistrel-work"));
    EXPECT_EQ(work_folder_for("creds.json"), std::filesystem::path("./vistrel-work"));
}

}  // namespace
}  // namespace node::vistrel_supervisor
