// The supervisor's passes with the stand-in executor: the phase table with each pass's status and
// the wait before the next, the gate's drain seen before and after the claim, the pause after a
// failure and the restart, the hourly runtime check, and the stop in every place it can come.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/co_spawn.hpp>

#include "config/preferences.hpp"
#include "deviceauth/token_set.hpp"
#include "fakes/fake_vistrel.hpp"
#include "fixture.hpp"
#include "rt/watch.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel_supervisor/detail/events.hpp"
#include "vistrel_supervisor/detail/supervisor_pass.hpp"
#include "vistrel_supervisor/supervisor.hpp"
#include "work_gate/device_work_gate.hpp"

namespace node::vistrel_supervisor {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

std::string status(std::string_view phase, std::string_view message, std::uint64_t paired,
                   bool running = true) {
    return json::to_text(
        SupervisorStatus{running, std::string(phase), std::string(message), paired});
}

const std::string exited_3 = "Vistrel executor exited with 3";

class SupervisorTest : public SupervisorWorld {
protected:
    void SetUp() override {
        SupervisorWorld::SetUp();
        // The poller asks a loopback port where nobody listens, never the real service.
        config::NodePreferences prefs;
        prefs.vistrelUrl = "http://127.0.0.1:9";
        ASSERT_TRUE(config::save_preferences(dirs_, prefs).ok());
    }
    void TearDown() override {
        if (started_ && !done_)
            stop();
        SupervisorWorld::TearDown();
    }

    void start(vistrel::VistrelOptions opts) {
        done_ = false;
        started_ = true;
        stop_ = std::make_unique<rt::WatchSender<bool>>(false);
        boost::asio::co_spawn(
            ioc_,
            run_supervisor(app(), std::move(opts), engine_env(), state_, gate_, stop_->subscribe()),
            [this](std::exception_ptr e) {
                EXPECT_FALSE(e);
                done_ = true;
            });
    }
    void start() { start(options()); }
    // Starts the supervisor signed in as "access-token-1", paired with `pairing_statuses` at
    // `service` and with no executor named in the environment, so that its runtime check asks
    // the service.
    void start_against(const fakes::FakeVistrel& service,
                       const std::vector<std::string>& pairing_statuses) {
        deviceauth::TokenSet set;
        set.access_token = "access-token-1";
        ASSERT_TRUE(deviceauth::save(folder_ / "auth.json", set).ok());
        pairings(pairing_statuses);
        ASSERT_TRUE(vistrel::update_credential_file(dirs_, [&](vistrel::ExecutorCredentials& c) {
                        c.base_url = service.origin();
                        return core::Status{};
                    }).ok());
        auto opts = options();
        opts.variable = {};
        start(opts);
    }
    // Raises the stop signal and waits until the supervisor has reported "stopped".
    void stop() {
        stop_->set(true);
        ASSERT_TRUE(run_until([&] { return done_; }));
        EXPECT_EQ(statuses().back(), status("stopped", "Vistrel executor stopped", 0, false));
        EXPECT_FALSE(state_.inner().running);
    }

    std::vector<std::string> statuses() const { return events_->named(std::string(status_event)); }
    // Runs until `count` statuses have gone out and the supervisor waits on its clock.
    bool settle(std::size_t count) {
        return run_until([&] { return statuses().size() >= count && clock_.pending(); });
    }
    // Runs every handler that is ready, so that the supervisor comes to rest in its current wait.
    void drain_ready() {
        while (ioc_.poll() > 0) {
        }
    }
    std::size_t count_phase(std::string_view phase) const {
        std::size_t n = 0;
        for (const auto& s : statuses())
            n += parsed(s).find("phase")->as_string() == phase;
        return n;
    }

    work_gate::DeviceWorkGate gate_;
    VistrelSupervisorState state_;
    std::unique_ptr<rt::WatchSender<bool>> stop_;
    bool done_ = false;
    bool started_ = false;
};

// One row of the phase table: the world before the first pass, the statuses the passes send until
// the supervisor rests, the wait it then rests in, and the diagnostics left behind.
struct PhaseRow {
    std::string name;
    std::function<void(SupervisorTest&)> setup;
    std::vector<std::string> statuses;
    std::chrono::milliseconds wait;
    std::vector<std::string> diagnostics;
    std::size_t runtime_events = 0;
};

class PhaseTable : public SupervisorTest, public ::testing::WithParamInterface<PhaseRow> {
public:
    using SupervisorTest::count_phase;
    using SupervisorTest::executor_bin_;
    using SupervisorTest::gate_;
    using SupervisorTest::pairings;
    using SupervisorTest::scenario;
    using SupervisorTest::state_;
    std::filesystem::path credentials() const { return credential_file(); }
};

const std::string invalid_file_text = [] {
    auto r = vistrel::read_credentials_text("{");
    return r.ok() ? std::string() : r.error().message();
}();
const std::string missing_bin = "/nonexistent/vistrel-executor";

std::vector<PhaseRow> phase_rows() {
    return {
        {"CredentialFileInvalid",
         [](SupervisorTest& t) {
             auto& p = static_cast<PhaseTable&>(t);
             std::ofstream(p.credentials()) << "{";
         },
         {status("credential-error", invalid_file_text, 0)},
         5000ms,
         {invalid_file_text}},
        {"NoCredentialFile",
         [](SupervisorTest&) {},
         {status("idle", "No enabled Vistrel projects", 0)},
         5000ms,
         {}},
        {"NoPairingEnabled",
         [](SupervisorTest& t) {
             static_cast<PhaseTable&>(t).pairings({"paused", "Enabled"});
         },
         {status("idle", "No enabled Vistrel projects", 2)},
         5000ms,
         {}},
        {"GateDrained",
         [](SupervisorTest& t) {
             auto& p = static_cast<PhaseTable&>(t);
             p.pairings({"enabled", "paused"});
             p.gate_.begin_drain();
         },
         {status("draining", "Finishing active work; no new Vistrel jobs will be claimed", 1)},
         30000ms,
         {}},
        {"RuntimeMissing",
         [](SupervisorTest& t) {
             auto& p = static_cast<PhaseTable&>(t);
             p.pairings({"enabled", "enabled", "paused"});
             p.executor_bin_ = missing_bin;
         },
         {status("runtime-check", "Checking the Vistrel executor", 2),
          status("missing-runtime", "VISTREL_EXECUTOR_BIN does not point to a file: " + missing_bin,
                 2)},
         15000ms,
         {"VISTREL_EXECUTOR_BIN does not point to a file: " + missing_bin}},
        {"PausedAfterFailure",
         [](SupervisorTest& t) {
             auto& p = static_cast<PhaseTable&>(t);
             p.pairings({"enabled"});
             p.state_.inner().paused_after_failure = true;
         },
         {status("executor-error", paused_message, 0)},
         3000ms,
         {}},
        // The supervisor's own claim and release of the permit do not cut the wait after a run
        // short: a success, and likewise a failure, is followed by the whole wait.
        {"RunSucceeds",
         [](SupervisorTest& t) {
             static_cast<PhaseTable&>(t).pairings({"enabled"});
             static_cast<PhaseTable&>(t).scenario(R"([{"do": [{"exit": 0}]}])");
         },
         {status("runtime-check", "Checking the Vistrel executor", 1),
          status("polling", "Checking paired project queues", 1),
          status("idle", "Waiting for Vistrel work", 1)},
         3000ms,
         {},
         1},
        {"RunFails",
         [](SupervisorTest& t) {
             static_cast<PhaseTable&>(t).pairings({"enabled"});
             static_cast<PhaseTable&>(t).scenario(R"([{"do": [{"signal": 15}]}])");
         },
         {status("runtime-check", "Checking the Vistrel executor", 1),
          status("polling", "Checking paired project queues", 1),
          status("executor-error", failed_message, 1)},
         3000ms,
         {"Vistrel executor exited with a signal"},
         1},
    };
}

TEST_P(PhaseTable, EachPassReportsItsPhaseAndWaits) {
    const PhaseRow& row = GetParam();
    row.setup(*this);
    start();
    ASSERT_TRUE(settle(row.statuses.size())) << ::testing::PrintToString(statuses());
    drain_ready();
    EXPECT_THAT(statuses(), ElementsAreArray(row.statuses));
    ASSERT_TRUE(clock_.pending());
    EXPECT_EQ(*clock_.pending(), row.wait);
    EXPECT_THAT(state_.diagnostics(), ElementsAreArray(row.diagnostics));
    EXPECT_EQ(events_->named("node:vistrel-runtime").size(), row.runtime_events);
    // Each executor failure is also one error line in the log.
    std::vector<std::string> errors;
    for (const auto& p : events_->named("node:log")) {
        auto v = parsed(p);
        if (v.find("level")->as_string() == "error")
            errors.push_back(v.find("message")->as_string());
    }
    if (row.runtime_events > 0)
        EXPECT_THAT(errors, ElementsAreArray(row.diagnostics));
    else
        EXPECT_TRUE(errors.empty());
    stop();
}

INSTANTIATE_TEST_SUITE_P(Phases, PhaseTable, ::testing::ValuesIn(phase_rows()),
                         [](const auto& info) { return info.param.name; });

// A drain that begins while the supervisor waits for the permit: it takes the permit, finds the
// gate drained, lets it go and goes straight on to a pass that reports the drain; no run number is
// used. A resume then cuts the 30-second wait short.
TEST_F(SupervisorTest, ADrainWhileWaitingForThePermitStartsNoRun) {
    pairings({"enabled"});
    scenario(R"([{"do": [{"exit": 3}]}])");
    auto relay = node::testing::run_task(ioc_, gate_.acquire("relay", "job-1"));
    auto watch = gate_.subscribe();
    start();
    ASSERT_TRUE(run_until([&] { return statuses().size() >= 1; }));
    drain_ready();
    gate_.begin_drain();
    relay.release();
    // The first drained pass's wait ends at once on the gate changes it has not seen yet (the
    // drain and the relay's release, which came before the supervisor's own claim); the second
    // waits.
    ASSERT_TRUE(settle(3));
    drain_ready();
    EXPECT_THAT(statuses(),
                ElementsAreArray({status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("draining", draining_message, 1),
                                  status("draining", draining_message, 1)}));
    EXPECT_EQ(*clock_.pending(), 30000ms);
    EXPECT_EQ(state_.inner().launch_counter.load(), 0u);
    EXPECT_TRUE(runs().empty());

    gate_.resume();
    ASSERT_TRUE(run_until([&] { return count_phase("polling") == 1; }));
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(runs().size(), 1u);
    stop();
}

// A stop during an executor run does not interrupt it: the supervisor ends only once the executor
// has exited and its pass is complete.
TEST_F(SupervisorTest, AStopWaitsForTheExecutorRunInProgress) {
    pairings({"enabled"});
    const auto pid_file = tmp_.path() / "executor.pid";
    scenario(R"([{"do": [{"pid_file": ")" + pid_file.string() + R"("}, {"hang": true}]}])");
    start();
    ASSERT_TRUE(run_until(
        [&] { return std::filesystem::exists(pid_file) && !read_file(pid_file).empty(); }));
    stop_->set(true);
    run_until([&] { return done_; }, 200ms);
    EXPECT_FALSE(done_);
    EXPECT_EQ(gate_.current().owner, "vistrel");
    EXPECT_EQ(gate_.current().activity, "vistrel-cycle-0");

    ::kill(std::stoi(read_file(pid_file)), SIGKILL);
    ASSERT_TRUE(run_until([&] { return done_; }));
    auto sent = statuses();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], status("executor-error", failed_message, 1));
    EXPECT_EQ(sent.back(), status("stopped", "Vistrel executor stopped", 0, false));
    EXPECT_FALSE(state_.inner().running);
    EXPECT_EQ(gate_.current(), work_gate::WorkGateState{});
}

// A stop ends a runtime check that is still waiting for the service.
TEST_F(SupervisorTest, AStopEndsARuntimeCheckInProgress) {
    fakes::FakeVistrel service(ioc_);
    service.push(fakes::FakeReply::stall());
    ASSERT_NO_FATAL_FAILURE(start_against(service, {"enabled"}));
    ASSERT_TRUE(run_until([&] { return !service.requests().empty(); }));
    stop();
    EXPECT_EQ(count_phase("missing-runtime"), 0u);
    EXPECT_EQ(statuses().front(), status("runtime-check", "Checking the Vistrel executor", 1));
}

// A release service that answers every check with a long "error" leaves no more than its quoted
// part behind, pass after pass: in the diagnostics and in the statuses the page is sent.
TEST_F(SupervisorTest, LongServiceFailuresKeepOnlyTheirQuotedPart) {
    fakes::FakeVistrel service(ioc_);
    constexpr std::size_t passes = 12;
    const std::string long_error = R"({"error":")" + std::string(60000, 'e') + "\"}";
    for (std::size_t i = 0; i < passes; ++i)
        service.push(fakes::FakeVistrel::json(503, long_error));
    ASSERT_NO_FATAL_FAILURE(start_against(service, {"enabled"}));
    for (std::size_t i = 1; i <= passes; ++i) {
        ASSERT_TRUE(
            run_until([&] { return count_phase("missing-runtime") == i && clock_.pending(); }));
        clock_.elapse();
    }

    const std::string quoted =
        "Vistrel request failed (503 Service Unavailable): " + std::string(240, 'e') + "\u2026";
    EXPECT_EQ(state_.diagnostics(), std::vector<std::string>(passes, quoted));
    for (const std::string& s : statuses())
        EXPECT_LE(parsed(s).find("message")->as_string().size(), quoted.size());
    EXPECT_EQ(service.requests().size(), passes);
    stop();
}

// A release service that echoes the bearer token or a credential of the file leaves no echo in the
// diagnostics or in the "missing-runtime" status the page is sent.
TEST_F(SupervisorTest, EchoedSecretsStayOutOfStatusesAndDiagnostics) {
    fakes::FakeVistrel service(ioc_);
    service.push(fakes::FakeVistrel::html_page(
        502, "<p>access-token-1 may not fetch for secret&#45;1 (secret%2D0)</p>"));
    ASSERT_NO_FATAL_FAILURE(start_against(service, {"enabled", "paused"}));
    ASSERT_TRUE(run_until([&] { return count_phase("missing-runtime") == 1 && clock_.pending(); }));

    const std::string masked =
        "Vistrel request failed (502 Bad Gateway): <p>[redacted] may not fetch for [redacted] "
        "([redacted])</p>";
    EXPECT_THAT(state_.diagnostics(), ElementsAreArray({masked}));
    EXPECT_EQ(statuses().back(), status("missing-runtime", masked, 1));
    stop();
}

// The pause survives a node stop and start; a restart asked for while the node was stopped is
// taken by the first pass of the next run, which then skips the pause once. Run numbers go on
// across node runs.
TEST_F(SupervisorTest, ThePauseOutlivesANodeRunUntilARestart) {
    pairings({"enabled"});
    scenario(R"([{"do": [{"exit": 3}]}])");
    start();
    ASSERT_TRUE(settle(3));
    stop();

    events_->clear();
    start();
    ASSERT_TRUE(settle(1));
    drain_ready();
    EXPECT_THAT(statuses(), ElementsAreArray({status("executor-error", paused_message, 0)}));
    stop();

    state_.request_restart();
    events_->clear();
    start();
    ASSERT_TRUE(settle(3));
    clock_.elapse();
    ASSERT_TRUE(settle(4));
    drain_ready();
    EXPECT_THAT(statuses(),
                ElementsAreArray({status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("polling", "Checking paired project queues", 1),
                                  status("executor-error", failed_message, 1),
                                  status("executor-error", paused_message, 0)}));
    auto log = runs();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].find("args")->array()[6].as_string(), "0");
    EXPECT_EQ(log[1].find("args")->array()[6].as_string(), "1");
    EXPECT_THAT(state_.diagnostics(), ElementsAreArray({exited_3, exited_3}));
    stop();
}

// A restart asked for during a run that then fails: the next pass skips the pause once and checks
// the executor again; the pass after the next failure finds the pause set again.
TEST_F(SupervisorTest, ARestartDuringAFailingRunSkipsThePauseOnce) {
    pairings({"enabled"});
    const auto go = tmp_.path() / "go";
    scenario(R"([{"index": 0, "do": [{"wait_file": ")" + go.string() +
             R"("}, {"exit": 3}]}, {"do": [{"exit": 3}]}])");
    start();
    ASSERT_TRUE(run_until([&] { return runs().size() == 1; }));
    state_.request_restart();
    std::ofstream(go) << "";
    ASSERT_TRUE(settle(3));
    clock_.elapse();
    ASSERT_TRUE(settle(6));
    clock_.elapse();
    ASSERT_TRUE(settle(7));
    drain_ready();
    EXPECT_THAT(statuses(),
                ElementsAreArray({status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("polling", "Checking paired project queues", 1),
                                  status("executor-error", failed_message, 1),
                                  status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("polling", "Checking paired project queues", 1),
                                  status("executor-error", failed_message, 1),
                                  status("executor-error", paused_message, 0)}));
    EXPECT_FALSE(state_.inner().restart_requested);
    EXPECT_TRUE(state_.inner().paused_after_failure);
    stop();
}

// A successful check is repeated only once 3600 whole seconds have passed on the clock. The wait
// after a run is made zero here, so that the clock moves only where the test moves it.
TEST_F(SupervisorTest, TheRuntimeIsCheckedAgainAfterAnHour) {
    pairings({"enabled"});
    const auto first = tmp_.path() / "first";
    const auto second = tmp_.path() / "second";
    scenario(R"([{"index": 0, "do": [{"wait_file": ")" + first.string() +
             R"("}]}, {"index": 1, "do": [{"wait_file": ")" + second.string() +
             R"("}]}, {"do": [{"exit": 3}]}])");
    auto opts = options();
    opts.timings.vistrel_after_run = 0ms;
    start(opts);
    ASSERT_TRUE(run_until([&] { return runs().size() == 1; }));
    clock_.advance(3599900ms);
    std::ofstream(first) << "";
    ASSERT_TRUE(run_until([&] { return count_phase("idle") == 1 && clock_.pending(); }));
    clock_.elapse();
    ASSERT_TRUE(run_until([&] { return runs().size() == 2; }));
    EXPECT_EQ(count_phase("runtime-check"), 1u);
    clock_.advance(100ms);
    std::ofstream(second) << "";
    ASSERT_TRUE(run_until([&] { return count_phase("idle") == 2 && clock_.pending(); }));
    clock_.elapse();
    ASSERT_TRUE(run_until([&] { return count_phase("executor-error") == 1 && clock_.pending(); }));
    EXPECT_EQ(count_phase("runtime-check"), 2u);
    EXPECT_EQ(events_->named("node:vistrel-runtime").size(), 2u);
    stop();
}

// A failed hourly check stops the runs although an older executor is still known, and every pass
// that gets that far checks again until a check succeeds.
TEST_F(SupervisorTest, AFailedRecheckStopsTheRunsUntilACheckSucceeds) {
    pairings({"enabled"});
    const auto first = tmp_.path() / "first";
    scenario(R"([{"index": 0, "do": [{"wait_file": ")" + first.string() +
             R"("}, {"exit": 0}]}, {"do": [{"exit": 3}]}])");
    auto bin = std::make_shared<std::string>(NODE_FAKE_EXECUTOR_PATH);
    auto opts = options();
    opts.variable = [bin](const std::string& name) -> std::optional<std::string> {
        if (name == "VISTREL_EXECUTOR_BIN")
            return *bin;
        return std::nullopt;
    };
    start(opts);
    ASSERT_TRUE(run_until([&] { return runs().size() == 1; }));
    clock_.advance(3600s);
    *bin = missing_bin;
    std::ofstream(first) << "";
    ASSERT_TRUE(settle(3));
    clock_.elapse();
    ASSERT_TRUE(settle(5));
    drain_ready();
    EXPECT_EQ(*clock_.pending(), 15000ms);
    clock_.elapse();
    ASSERT_TRUE(settle(7));
    drain_ready();
    EXPECT_EQ(runs().size(), 1u);
    *bin = NODE_FAKE_EXECUTOR_PATH;
    clock_.elapse();
    ASSERT_TRUE(settle(10));
    clock_.elapse();
    ASSERT_TRUE(settle(11));
    drain_ready();

    const std::string missing = "VISTREL_EXECUTOR_BIN does not point to a file: " + missing_bin;
    EXPECT_THAT(statuses(),
                ElementsAreArray({status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("polling", "Checking paired project queues", 1),
                                  status("idle", "Waiting for Vistrel work", 1),
                                  status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("missing-runtime", missing, 1),
                                  status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("missing-runtime", missing, 1),
                                  status("runtime-check", "Checking the Vistrel executor", 1),
                                  status("polling", "Checking paired project queues", 1),
                                  status("executor-error", failed_message, 1),
                                  status("executor-error", paused_message, 0)}));
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_THAT(state_.diagnostics(), ElementsAreArray({missing, missing, exited_3}));
    stop();
}

// An executor that finds no work and exits at once is started once per wait after a run, not back
// to back: over a span of waits the supervisor runs once at the start and once after each wait.
// While it rests the gate does not change, so the relay hears of nothing but the two changes of
// each run (its claim and its release).
TEST_F(SupervisorTest, SuccessfulRunsComeOncePerWait) {
    pairings({"enabled"});
    scenario(R"([{"do": [{"exit": 0}]}])");
    auto watch = gate_.subscribe();
    const std::uint64_t first_version = watch.version();
    start();
    constexpr std::size_t waits = 4;
    for (std::size_t run = 1; run <= waits + 1; ++run) {
        ASSERT_TRUE(run_until([&] { return count_phase("idle") == run && clock_.pending(); }, 5s))
            << "run " << run << ", statuses " << statuses().size();
        drain_ready();
        ASSERT_EQ(clock_.pending(), std::optional<rt::Clock::Duration>(3000ms)) << "run " << run;
        EXPECT_EQ(runs().size(), run);
        EXPECT_EQ(watch.version() - first_version, 2 * run);
        if (run <= waits)
            clock_.elapse();
    }
    EXPECT_EQ(state_.inner().launch_counter.load(), waits + 1);
    stop();
}

// What others do to the gate still ends the wait after a run at once: a relay request that comes
// and goes lets the next run start, a drain is reported, a stop ends the supervisor.
TEST_F(SupervisorTest, OthersStillCutTheWaitAfterARunShort) {
    struct Case {
        const char* name;
        std::function<void(const work_gate::DeviceWorkGate&, rt::WatchSender<bool>&)> act;
        std::string next;
    };
    const Case cases[] = {
        {"relay request",
         [](const work_gate::DeviceWorkGate& g, rt::WatchSender<bool>&) {
             (void)g.try_acquire("relay", "job-1");
         },
         status("polling", polling_message, 1)},
        {"drain",
         [](const work_gate::DeviceWorkGate& g, rt::WatchSender<bool>&) { g.begin_drain(); },
         status("draining", draining_message, 1)},
        {"stop", [](const work_gate::DeviceWorkGate&, rt::WatchSender<bool>& s) { s.set(true); },
         status("stopped", "Vistrel executor stopped", 0, false)},
    };
    pairings({"enabled"});
    scenario(R"([{"do": [{"exit": 0}]}])");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate_.resume();
        events_->clear();
        start();
        ASSERT_TRUE(run_until([&] { return count_phase("idle") == 1 && clock_.pending(); }));
        drain_ready();
        const std::size_t before = statuses().size();
        c.act(gate_, *stop_);
        ASSERT_TRUE(run_until([&] { return statuses().size() > before; }));
        EXPECT_EQ(statuses()[before], c.next);
        if (!done_)
            stop();
    }
}

// Without an enabled pairing the supervisor wakes only at its idle period: over one second with a
// 50 ms period it makes about 21 passes (one at once, then one per period), and never spins.
TEST_F(SupervisorTest, AnIdleSupervisorWakesOnlyAtItsPeriod) {
    auto opts = options();
    opts.clock = &rt::system_clock();
    opts.timings.vistrel_idle = 50ms;
    start(opts);
    const auto window = 1000ms;
    run_until([] { return false; }, window);
    const std::size_t passes = statuses().size();
    RecordProperty("idle_passes_per_second", static_cast<int>(passes));
    std::cout << "idle passes in " << window.count() << " ms at a 50 ms period: " << passes
              << " (expected about 21)\n";
    EXPECT_GE(passes, 2u);
    EXPECT_LE(passes, 23u);
    stop();
}

}  // namespace
}  // namespace node::vistrel_supervisor
