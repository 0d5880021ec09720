/*
 * Drives the node's start, stop, drain and resume commands through a `ShellFixture` and checks the
 * reply, the events sent to the console, and the state of the run and the work gate. The relay and
 * supervisor loops are test doubles that count their starts and ends and record the run's
 * settings. `invoke` waits for the reply, while `call` leaves it in an `Answer`, so that a test
 * can act while a command is still under way. Commands run on the runtime's thread, so tests wait
 * for a loop's start or an event before they read counters.
 */
#include "shell/detail/node_control.hpp"
#include "config/preferences.hpp"
#include "fakes/fake_http_server.hpp"
#include "rt/runtime.hpp"
#include "shell/shell_fixture.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace node::shell {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::Event;
using test::ShellFixture;

// Payloads are spelled out as exact JSON text with the keys in alphabetical order, so a changed
// wording or key order fails the comparison.
const Event run_end{"node:status", R"({"connected":false,"message":"stopped","running":false})"};
const Event stop_report{
    "node:vistrel-status",
    R"({"message":"Stopping after current work","pairedProjects":0,"phase":"draining","running":true})"};
// Phase and `running` are the same as in the stop's report; only the message tells a drain from a
// stop.
const Event drain_report{
    "node:vistrel-status",
    R"({"message":"Finishing active work; no new jobs will be claimed","pairedProjects":0,"phase":"draining","running":true})"};
const Event resume_report{
    "node:vistrel-status",
    R"({"message":"Waiting for work","pairedProjects":0,"phase":"idle","running":true})"};

// Holds the gate's permit in a task of the runtime until `release` is set, like a long relay job.
struct HeldJob {
    // Fulfilled once the permit is held. A promise can be set only once, so each `hold_gate` call
    // needs a `HeldJob` of its own.
    std::promise<void> held;
    rt::WatchSender<bool> release{false};
};

// Returns before the permit is held, so callers wait on `held` first. The lambda captures nothing
// and takes everything as by-value parameters: those live in the coroutine's frame, whereas
// captures would die with the temporary lambda while the coroutine is still suspended.
void hold_gate(ShellFixture& fx, const std::shared_ptr<HeldJob>& job) {
    boost::asio::co_spawn(
        fx.shell->executor,
        [](work_gate::DeviceWorkGate gate, std::shared_ptr<HeldJob> job,
           rt::WatchReceiver<bool> release) -> boost::asio::awaitable<void> {
            // The permit is a local of the coroutine, so it is given up when the wait for
            // `release` ends and the frame is destroyed.
            auto permit = co_await gate.acquire("relay", "job-1");
            job->held.set_value();
            (void)co_await release.wait_for([](const bool& v) { return v; });
        }(fx.shell->state->gate, job, job->release.subscribe()),
        boost::asio::detached);
}

TEST(NodeControl, StartRunsBothLoopsAndStopEndsTheRun) {
    ShellFixture fx;
    fx.sign_in();
    // Drained beforehand, so that the later `is_accepting` check proves the start reopened the
    // gate and not merely that it was open from the beginning.
    fx.shell->state->gate.begin_drain();
    EXPECT_EQ(
        fx.invoke(
            "start_node",
            R"({"deviceName":"box","models":["b","a"],"relayUrl":" \tws://127.0.0.1:9/agent/ "})"),
        std::make_pair(true, std::string("null")));
    // The settings read below are recorded by the relay loop, so the test may look at them only
    // after that loop has begun.
    ASSERT_TRUE(fx.relay->wait_started(1));
    ASSERT_TRUE(fx.supervisor->wait_started(1));
    EXPECT_TRUE(fx.shell->state->gate.is_accepting()) << "a start resumes a drained gate";
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("true")));

    // The run connects with the URL as given but for the blanks around it; the preferences keep
    // it normalised.
    {
        // The inner block drops the lock before `stop_node`, so the test does not hold the mutex
        // while it waits for work on the runtime's thread.
        std::lock_guard lock(fx.relay->mutex);
        ASSERT_EQ(fx.relay->configs.size(), 1u);
        const RunConfig& run = fx.relay->configs[0];
        EXPECT_EQ(run.relay_url, "ws://127.0.0.1:9/agent/");
        EXPECT_EQ(run.device_name, "box");
        // The run keeps the models in the order given, b then a; the saved preferences below hold
        // them sorted, a then b.
        EXPECT_EQ(run.models, (std::vector<std::string>{"b", "a"}));
        EXPECT_EQ(run.token_path, fx.config_dir() / "auth.json");
        EXPECT_TRUE(run.device_id.starts_with("node-")) << run.device_id;
        EXPECT_EQ(run.device_id, fx.read("device-id"));
    }
    const auto prefs = config::load_preferences(fx.shell->dirs);
    EXPECT_EQ(prefs.relayUrl, "ws://127.0.0.1:9/agent");
    EXPECT_EQ(prefs.deviceName, "box");
    EXPECT_EQ(prefs.models, (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    // This event, not the stop's reply, is what the test takes as the end of the run; the counters
    // and `node_running` are read only after it.
    ASSERT_TRUE(fx.sink->wait_for(run_end));
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("false")));
    EXPECT_EQ(fx.relay->ended, 1);
    EXPECT_EQ(fx.supervisor->ended, 1);
    EXPECT_FALSE(fx.shell->state->gate.is_accepting()) << "a stop leaves the gate drained";
    EXPECT_EQ(fx.shell->state->gate.current().activity, "draining");
}

TEST(NodeControl, WithoutRelayUrlTheDefaultEndpointIsUsed) {
    // An absent `relayUrl` and an explicit null have to lead to the same default.
    for (const char* args : {R"({"deviceName":"box","models":[]})",
                             R"({"deviceName":"box","models":[],"relayUrl":null})"}) {
        // A new fixture for each pass, because the run of the first pass is still going and would
        // make the second start fail as already running.
        ShellFixture fx;
        fx.sign_in();
        EXPECT_EQ(fx.invoke("start_node", args), std::make_pair(true, std::string("null")));
        ASSERT_TRUE(fx.relay->wait_started(1));
        // Declared after `fx`, so the lock is released before the fixture that owns the mutex is
        // torn down.
        std::lock_guard lock(fx.relay->mutex);
        EXPECT_EQ(fx.relay->configs.at(0).relay_url, config::default_relay_url());
        EXPECT_EQ(config::load_preferences(fx.shell->dirs).relayUrl, config::default_relay_url());
    }
}

// Refused starts change nothing that matters: no run, no gate change, and the preferences only
// where the start got as far as saving them.
TEST(NodeControl, RefusedStarts) {
    {
        ShellFixture fx;  // signed out
        EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"box","models":[]})"),
                  std::make_pair(false, std::string("sign in with Quorlande first")));
        // No file at all shows that the sign-in is checked before the preferences are saved.
        EXPECT_FALSE(fx.exists("node-config.json"));
        EXPECT_FALSE(fx.shell->state->node.running());
    }
    {
        ShellFixture fx;
        // Signed in here, so that the URL's scheme is the only thing left to refuse; this check
        // also comes before the save.
        fx.sign_in();
        EXPECT_EQ(
            fx.invoke("start_node", R"({"deviceName":"box","models":[],"relayUrl":"https://x"})"),
            std::make_pair(false, std::string("Relay URL must use ws or wss")));
        EXPECT_FALSE(fx.exists("node-config.json"));
        EXPECT_FALSE(fx.shell->state->node.running());
    }
    {
        ShellFixture fx;
        fx.sign_in();
        *fx.inventory_failure = "credential file not writable";
        fx.shell->state->gate.begin_drain();
        EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"box","models":["m"]})"),
                  std::make_pair(false, std::string("credential file not writable")));
        // The inventory is read after the save, so the new device name stays stored although the
        // start fails.
        EXPECT_EQ(config::load_preferences(fx.shell->dirs).deviceName, "box");
        EXPECT_FALSE(fx.shell->state->node.running());
        // A refused start must leave no stop signal behind, and the gate, drained above, must
        // still be drained: it is reopened only once nothing can refuse the start any more.
        EXPECT_FALSE(fx.shell->state->node.has_stop_signal());
        EXPECT_FALSE(fx.shell->state->gate.is_accepting());
        EXPECT_EQ(fx.relay->started, 0);
    }
}

TEST(NodeControl, SecondStartWhileRunningIsRefusedAndSavesNothing) {
    ShellFixture fx;
    fx.sign_in();
    ASSERT_TRUE(fx.invoke("start_node", R"({"deviceName":"first","models":[]})").first);
    // The raw text is kept for comparison. The second start passes another name and a model, so a
    // save by it would show up as a difference.
    const std::string before = fx.read("node-config.json");
    EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"second","models":["x"]})"),
              std::make_pair(false, std::string("node already running")));
    EXPECT_EQ(fx.read("node-config.json"), before);
    EXPECT_TRUE(fx.relay->wait_started(1));
    EXPECT_EQ(fx.relay->started, 1);
}

// Two starts at once (the console's and the launch-at-login one): exactly one runner.
TEST(NodeControl, RacingStartsStartOneRun) {
    ShellFixture fx;
    fx.sign_in();
    Answer a, b;
    // `call` does not wait for the reply, so the second start is sent while the first may still be
    // under way; with `invoke` they would simply follow each other.
    ASSERT_TRUE(fx.call("start_node", R"({"deviceName":"a","models":[]})", a));
    ASSERT_TRUE(fx.call("start_node", R"({"deviceName":"b","models":[]})", b));
    const auto ra = a.wait();
    const auto rb = b.wait();
    ASSERT_TRUE(ra && rb);
    // Either start may win, so the test asks only that the two success flags differ and then takes
    // the error from the loser: if `ra` succeeded, `rb` must carry the message.
    EXPECT_NE(ra->first, rb->first) << ra->second << " / " << rb->second;
    EXPECT_EQ((ra->first ? rb : ra)->second, "node already running");
    ASSERT_TRUE(fx.relay->wait_started(1));
    EXPECT_EQ(fx.relay->started, 1);
}

// A relay loop that ended by itself (a lost sign-in) leaves the run alive until a stop, because
// the supervisor ends only on the stop signal; after the stop a start works again.
TEST(NodeControl, StartRefusedAfterSignInLossUntilStop) {
    ShellFixture fx;
    fx.sign_in();
    fx.relay->end_by_itself = true;
    ASSERT_TRUE(fx.invoke("start_node", R"({"deviceName":"box","models":[]})").first);
    ASSERT_TRUE(fx.relay->wait_ended(1));
    EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"box","models":[]})"),
              std::make_pair(false, std::string("node already running")));
    // `node_running` speaks for the whole run, not for the relay loop, which has already ended
    // here.
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("true")));

    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_for(run_end));
    // Switched off before the next start, so that the second relay loop stays up until it is
    // stopped.
    fx.relay->end_by_itself = false;
    EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"box","models":[]})"),
              std::make_pair(true, std::string("null")));
    // The count runs on across runs, so 2 means the loop of the second run.
    ASSERT_TRUE(fx.relay->wait_started(2));
    EXPECT_TRUE(fx.shell->state->gate.is_accepting());
}

// A loop that throws is reported on the console as well: an error line naming it, and the relay
// side's "stopped", while the other loop goes on until the stop; the run then ends as usual.
TEST(NodeControl, ThrowingRelaySessionIsReported) {
    ShellFixture fx;
    fx.sign_in();
    fx.shell->services.run_agent = [](RunConfig, work_gate::DeviceWorkGate,
                                      StopSignal) -> boost::asio::awaitable<void> {
        throw std::runtime_error("field value too large");
        // Never reached, but its presence makes the lambda a coroutine, so the exception comes out
        // when the session is awaited and not from the plain call that creates it.
        co_return;
    };
    ASSERT_TRUE(fx.invoke("start_node", R"({"deviceName":"box","models":[]})").first);
    ASSERT_TRUE(fx.sink->wait_for(
        {"node:log",
         R"({"level":"error","message":"relay session failed: field value too large"})"}));
    // This first "stopped" tells of the relay side only; the checks below show that the run itself
    // is still going.
    ASSERT_TRUE(fx.sink->wait_for(run_end));
    ASSERT_TRUE(fx.supervisor->wait_started(1));
    EXPECT_EQ(fx.supervisor->ended, 0);
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("true")));

    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    // One such event has already been seen, so waiting for just one would succeed at once; the
    // second marks the real end of the run.
    ASSERT_TRUE(fx.sink->wait_count(run_end, 2));
    EXPECT_EQ(fx.invoke("node_running"), std::make_pair(true, std::string("false")));
}

// A stop during a long job reports at once, but replies and signals only after the job ended.
TEST(NodeControl, StopWaitsForTheJobHoldingTheGate) {
    ShellFixture fx;
    fx.sign_in();
    ASSERT_TRUE(fx.invoke("start_node", R"({"deviceName":"box","models":[]})").first);
    ASSERT_TRUE(fx.relay->wait_started(1));
    auto job = std::make_shared<HeldJob>();
    hold_gate(fx, job);
    // Without this wait the stop could reach the gate before the job does and finish with nothing
    // to wait for.
    ASSERT_EQ(job->held.get_future().wait_for(10s), std::future_status::ready);

    Answer stop;
    // Sent with `call`, because the reply is held back until the job is released further down, and
    // `invoke` would block the test before it got there.
    ASSERT_TRUE(fx.call("stop_node", "{}", stop));
    ASSERT_TRUE(fx.sink->wait_for(stop_report));
    // Checks for an absence: a correct stop cannot fail here however slow the machine is, since
    // the job is not released until later.
    EXPECT_FALSE(stop.wait(100ms).has_value()) << "the stop replied while the job held the gate";
    // The relay loop still runs, which shows that the stop signal is not sent while the permit is
    // held.
    EXPECT_EQ(fx.relay->ended, 0);
    EXPECT_TRUE(fx.shell->state->node.running());

    job->release.set(true);
    const auto replied = stop.wait();
    ASSERT_TRUE(replied.has_value());
    EXPECT_EQ(*replied, std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_for(run_end));
    EXPECT_EQ(fx.relay->ended, 1);
}

// Runs `work` on the shell's runtime thread, where the fake account service lives, and waits for
// its result.
template <class F>
auto on_runtime(ShellFixture& fx, F work) {
    // A packaged task can only be moved; the shared pointer makes the posted closure copyable and
    // keeps the task alive until it has run. Call this from the test's thread only, since the
    // runtime's thread would wait for itself.
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto result = task->get_future();
    fx.runtime().post([task] { (*task)(); });
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    // Also rethrows here, on the test's thread, whatever `work` threw.
    return result.get();
}

// A stop that comes while a start waits for its sign-in refresh ends that start with "stopped"
// before it creates a run, and the gate stays drained as after any stop; the next start runs.
TEST(NodeControl, AStopDuringAStartEndsThatStart) {
    ShellFixture fx;
    // Obtained at second 1 and good for 60, the token ran out at second 61 of the epoch, so the
    // start has to refresh it first.
    fx.write(
        "auth.json",
        R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":60,"obtained_at_epoch_seconds":1})");
    auto account = on_runtime(fx, [&] {
        auto server = std::make_shared<fakes::FakeHttpServer>(fx.runtime().context());
        // The held reply keeps the start waiting inside its refresh until `release_held`, which
        // gives the stop a sure moment to arrive.
        server->push(
            fakes::FakeReply::ok(
                R"({"access_token":"b","refresh_token":"r2","token_type":"Bearer","expires_in":3600})")
                .hold());
        fx.shell->account.origin = server->url("");
        return server;
    });

    Answer start;
    ASSERT_TRUE(fx.call("start_node", R"({"deviceName":"box","models":[]})", start));
    const auto refreshing = [&] {
        return on_runtime(fx, [&] { return account->requests().size(); });
    };
    // Looks every 5 ms, at most 2000 times, so about 10 s of sleeping before the check below gives
    // up.
    for (int i = 0; i < 2000 && refreshing() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(refreshing(), 1u) << "the start never asked for a refresh";
    // Answers although the start is still pending, because no run exists yet whose work it would
    // have to wait for.
    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    on_runtime(fx, [&] { account->release_held(); });

    const auto started = start.wait();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, std::make_pair(false, std::string("stopped")));
    EXPECT_FALSE(fx.shell->state->node.running());
    EXPECT_FALSE(fx.shell->state->node.has_stop_signal());
    EXPECT_FALSE(fx.shell->state->gate.is_accepting()) << "the stop's drain was undone";
    EXPECT_EQ(fx.relay->started, 0);
    EXPECT_EQ(fx.supervisor->started, 0);

    EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"box","models":[]})"),
              std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.relay->wait_started(1));
    EXPECT_TRUE(fx.shell->state->gate.is_accepting());
    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_for(run_end));
    // The server was made on the runtime's context, so it is stopped and its reference dropped on
    // that thread too, while the runtime is still alive.
    on_runtime(fx, [&] {
        account->stop();
        account.reset();
    });
}

// With nothing running the controls act on the gate alone and report each phase.
TEST(NodeControl, ControlsWithoutARun) {
    ShellFixture fx;
    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(fx.shell->state->gate.is_accepting());
    EXPECT_EQ(fx.shell->state->gate.current().owner, "node-control");

    EXPECT_EQ(fx.invoke("resume_node"), std::make_pair(true, std::string("null")));
    EXPECT_TRUE(fx.shell->state->gate.is_accepting());
    EXPECT_FALSE(fx.shell->state->gate.current().busy);
    EXPECT_EQ(fx.invoke("drain_node"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(fx.shell->state->gate.is_accepting());
    EXPECT_EQ(fx.invoke("resume_node"), std::make_pair(true, std::string("null")));

    // The whole list is compared in order, so an extra event would fail too: a stop with no run
    // reports its phase but sends no `run_end`.
    EXPECT_EQ(fx.sink->events(),
              (std::vector<Event>{stop_report, resume_report, drain_report, resume_report}));
    EXPECT_FALSE(fx.shell->state->node.running());
}

// A console that fails every event costs the events only: the controls still act on the gate and
// still answer.
TEST(NodeControl, ControlsGoOnWhenTheConsoleFailsEveryEvent) {
    struct FailingSink final : core::EventSink {
        void emit(std::string_view, std::string) override {
            throw std::runtime_error("the window is gone");
        }
    };
    ShellFixture fx;
    // Takes the place of the fixture's recording sink, so this test can judge only by the replies
    // and the gate.
    fx.shell->events = std::make_shared<FailingSink>();

    EXPECT_EQ(fx.invoke("drain_node"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(fx.shell->state->gate.is_accepting());
    EXPECT_EQ(fx.invoke("resume_node"), std::make_pair(true, std::string("null")));
    EXPECT_TRUE(fx.shell->state->gate.is_accepting());
    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(fx.shell->state->gate.is_accepting());
}

}  // namespace
}  // namespace node::shell
