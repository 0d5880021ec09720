// The engine run's state table with the stand-in engine: each road is the exact list of events the
// relay receives, and every road ends with the gate free, the registry empty and the engine gone.

#include "live_fixture.hpp"

namespace node::asr_stream::test {
namespace {

// Plays scripted engine runs and compares what the relay is sent, summarised as texts like
// "final:done" or "error:code:message", with an exact list. A scenario is a list of JSON steps,
// and the strings ready, partial_line and final_line are steps that the tests join with commas.
// Table cases go through drive, while cases that need their own limits or a flow of audio frames
// make the same calls by hand. The order is limits in options_ first, then scenario, make_registry
// and start, then requests or frames, and expect_clean_end once the session's events have been
// read.
const std::string ready = ready_event;
const std::string final_line = R"({"event": {"protocol":1,"type":"final","reason":"done"}})";
const std::string partial_line =
    R"({"event": {"protocol":1,"type":"partial","utteranceId":"u","revision":0,"text":"a","startMs":0,"endMs":1}})";

// What is done to a running session from outside the engine. cancel_all plays the end of the relay
// connection and goes through the registry, where cancel is a request to the session itself. The
// two stop_then_ values send a second request to a session that is already stopping.
enum class Action { none, stop, cancel, cancel_all, bad_sequence, stop_then_cancel, stop_then_end };

// One row of a state table. The first entry of events also tells drive whether the engine speaks
// before the action, so a wrong first entry changes how the road is run and not only what it is
// compared with.
struct Road {
    const char* what;
    std::string steps;  // the stand-in's steps after writing its pid
    Action action;      // what the relay does after the first event (or at once)
    std::vector<std::string> events;
};

// gtest builds a new fixture object for each test, so limits changed in options_ do not leak into
// another test. The roads of one test do share the object, which is why drive makes a new registry
// for each of them.
class EngineRunTest : public LiveSessionsTest {
protected:
    void act(Action action) {
        switch (action) {
            case Action::none:
                break;
            case Action::stop:
                stop(run_context::LiveStop::Stop);
                break;
            case Action::cancel:
                stop(run_context::LiveStop::Cancel);
                break;
            case Action::cancel_all:
                run(registry_->cancel_all());
                break;
            case Action::bad_sequence:
                // A new session expects frame 1, so a first frame numbered 7 gives "expected audio
                // frame 1, received 7". The expected text holds only if no frame was fed before
                // this one.
                feed(audio_frame(7, 2));
                break;
            case Action::stop_then_cancel:
            case Action::stop_then_end:
                stop(run_context::LiveStop::Stop);
                // The pause lets the session take up the stop, so that the second request meets it
                // in the stopping state. Without it the two requests could be seen as one.
                run(rt::sleep(50ms));
                if (action == Action::stop_then_cancel)
                    stop(run_context::LiveStop::Cancel);
                else
                    run(registry_->cancel_all());
                break;
        }
    }

    void drive(const Road& road) {
        SCOPED_TRACE(road.what);
        scenario(road.steps);
        make_registry();
        start();
        std::vector<std::string> got;
        if (road.action != Action::none) {
            // Act after the engine's first event, or at once for an engine that never speaks.
            if (!road.events.empty() && road.events.front() != "final:cancelled" &&
                road.events.front().rfind("error", 0) != 0) {
                // Waiting for the first event puts the action after "ready", in the running state.
                // The event is kept in got because the comparison below covers the whole list.
                auto first = next_event();
                ASSERT_TRUE(first);
                got.push_back(summary(*first));
            } else {
                // Here the first expected event is itself the outcome of the action, as in "cancel
                // while starting", so waiting for an event first would hold up the action that
                // causes it. The pause only gives the start some time.
                run(rt::sleep(50ms));
            }
            act(road.action);
        }
        auto rest = events_until_terminal();
        got.insert(got.end(), rest.begin(), rest.end());
        // A road may hold more than one terminal event; read on until the expected count.
        while (got.size() < road.events.size()) {
            auto more = events_until_terminal();
            // An empty list means that nothing more came. Leaving the loop here keeps a road with
            // a missing event from looping for ever, and the comparison below then reports the
            // short list.
            if (more.empty())
                break;
            got.insert(got.end(), more.begin(), more.end());
        }
        // EXPECT and not ASSERT, so that the clean end is checked even when the events differ.
        EXPECT_EQ(got, road.events);
        expect_clean_end();
    }
};

// The relay asks for nothing here, so each outcome comes from the engine alone. Without a final or
// error event the exit itself is reported: the status, then the trimmed standard error if there is
// any. Exit 3 after "  model file is broken \n" gives "exit status: 3: model file is broken", and
// a silent exit 0 is still a failure.
TEST_F(EngineRunTest, EngineEndsTheSessionItself) {
    const Road roads[] = {
        {"ready, partial, final, then exit",
         ready + ", " + partial_line + ", " + final_line,
         Action::none,
         {"ready", "partial", "final:done"}},
        {"an engine error event ends the session",
         ready +
             R"(, {"event": {"protocol":1,"type":"error","code":"model","message":"no model"}}, {"exit": 1})",
         Action::none,
         {"ready", "error:model:no model"}},
        {"exit 3 without final, with standard error",
         ready + R"(, {"stderr": "  model file is broken \n"}, {"exit": 3})",
         Action::none,
         {"ready",
          "error:subprocess_failed:quor.vane exited with exit status: 3: model file is broken"}},
        {"exit 0 without final",
         ready + R"(, {"exit": 0})",
         Action::none,
         {"ready", "error:subprocess_failed:quor.vane exited with exit status: 0"}},
        {"death by signal",
         ready + R"(, {"signal": 15})",
         Action::none,
         {"ready", "error:subprocess_failed:quor.vane exited with signal: 15 (SIGTERM)"}},
        {"exit before ready",
         R"({"stderr": "no such model"}, {"exit": 2})",
         Action::none,
         {"error:subprocess_failed:quor.vane exited with exit status: 2: no such model"}},
        {"events after the final are dropped",
         ready + ", " + final_line + ", " + partial_line + ", " + final_line +
             R"(, {"stdout": "junk\n"})",
         Action::none,
         {"ready", "final:done"}},
        {"final then hang: killed after the grace, nothing more",
         ready + ", " + final_line + R"(, {"hang": true})",
         Action::none,
         {"ready", "final:done"}},
    };
    for (const auto& road : roads)
        drive(road);
}

TEST_F(EngineRunTest, BadOutputEndsTheSessionWithInvalidCliEvent) {
    // The line feed counts towards the limit: 65535 characters here plus the feed that out adds
    // make 65536 bytes, exactly 64 KiB, which is still accepted.
    std::string longest_ok(65536 - 1, ' ');
    const std::string event = R"({"protocol":1,"type":"final","reason":"r"})";
    longest_ok.replace(0, event.size(), event);  // spaces after the object, then the line feed
    // One more space gives 65537 bytes with the line feed, the smallest line that is refused. It
    // holds the same valid event, so its length is the only thing wrong with it.
    std::string too_long = longest_ok + " ";
    auto out = [](const std::string& text) {
        std::string step = R"({"stdout": )";
        core::json::Writer(step).string(text + "\n");
        return step + "}";
    };
    // The roads with bad output end in a hang, so the session's end there cannot come from the
    // engine exiting; it has to come from the line that was read. The last two roads let the
    // engine exit after its final.
    const Road roads[] = {
        {"blank line",
         ready + R"(, {"stdout": "\n"}, {"hang": true})",
         Action::none,
         {"ready", "error:invalid_cli_event:CLI emitted malformed JSONL"}},
        {"not JSON",
         ready + R"(, {"stdout": "ready!\n"}, {"hang": true})",
         Action::none,
         {"ready", "error:invalid_cli_event:CLI emitted malformed JSONL"}},
        {"protocol 2",
         ready +
             R"(, {"stdout": "{\"protocol\":2,\"type\":\"final\",\"reason\":\"x\"}\n"}, {"hang": true})",
         Action::none,
         {"ready", "error:invalid_cli_event:CLI emitted an invalid protocol-v1 event"}},
        {"protocol 1.0",
         ready +
             R"(, {"stdout": "{\"protocol\":1.0,\"type\":\"final\",\"reason\":\"x\"}\n"}, {"hang": true})",
         Action::none,
         {"ready", "error:invalid_cli_event:CLI emitted an invalid protocol-v1 event"}},
        {"line over 64 KiB",
         ready + ", " + out(too_long) + R"(, {"hang": true})",
         Action::none,
         {"ready", "error:invalid_cli_event:CLI JSONL event exceeded 64 KiB"}},
        {"line of exactly 64 KiB",
         ready + ", " + out(longest_ok) + R"(, {"hang": true})",
         Action::none,
         {"ready", "final:r"}},
        {"CRLF line ends",
         R"({"stdout": "{\"protocol\":1,\"type\":\"ready\",\"sampleRate\":16000,\"inputFormat\":\"pcm-s16le\"}\r\n"},)"
         R"( {"stdout": "{\"protocol\":1,\"type\":\"final\",\"reason\":\"crlf\"}\r\n"})",
         Action::none,
         {"ready", "final:crlf"}},
        {"a last line without a line feed",
         ready + R"(, {"stdout": "{\"protocol\":1,\"type\":\"final\",\"reason\":\"eof\"}"})",
         Action::none,
         {"ready", "final:eof"}},
    };
    for (const auto& road : roads)
        drive(road);
}

// A stop leaves the last word to the engine: one that reads its input to the end answers with
// stats and a final, one that does not runs into stop_timeout. A cancel or connection end does not
// wait for the engine, so "final:cancelled" arrives even though the engine hangs.
TEST_F(EngineRunTest, RelayRequestsInEachState) {
    const Road roads[] = {
        {"cancel while starting", R"({"hang": true})", Action::cancel, {"final:cancelled"}},
        {"cancel while running",
         ready + R"(, {"hang": true})",
         Action::cancel,
         {"ready", "final:cancelled"}},
        {"connection end while running",
         ready + R"(, {"hang": true})",
         Action::cancel_all,
         {"ready", "final:cancelled"}},
        {"stop while starting: the engine ignores its end of input",
         R"({"hang": true})",
         Action::stop,
         {"error:stop_timeout:quor.vane did not finish within 15 seconds"}},
        {"stop while running: the engine finishes",
         ready + R"(, {"stream_stdin": {}})",
         Action::stop,
         {"ready", "stats", "final:end_of_input"}},
        {"stop, the engine reads its end of input but sends no final",
         ready + R"(, {"stream_stdin": {"final": false}}, {"hang": true})",
         Action::stop,
         {"ready", "stats", "error:stop_timeout:quor.vane did not finish within 15 seconds"}},
        {"cancel while stopping",
         ready + R"(, {"hang": true})",
         Action::stop_then_cancel,
         {"ready", "final:cancelled"}},
        {"connection end while stopping",
         ready + R"(, {"hang": true})",
         Action::stop_then_end,
         {"ready", "final:cancelled"}},
        {"stop after the engine's final changes nothing",
         ready + ", " + final_line + R"(, {"hang": true})",
         Action::stop,
         {"ready", "final:done"}},
        {"a frame out of sequence while running",
         ready + R"(, {"hang": true})",
         Action::bad_sequence,
         {"ready", "error:frame_sequence_error:expected audio frame 1, received 7"}},
    };
    for (const auto& road : roads)
        drive(road);
}

// The engine's final does not close the session while its process still hangs. In that time a
// cancel, a connection end or a bad frame adds its own terminal event, unlike a plain stop, which
// adds nothing.
TEST_F(EngineRunTest, CancelOrFailureAfterTheEnginesFinalIsASecondTerminalEvent) {
    for (Action action : {Action::cancel, Action::cancel_all, Action::bad_sequence}) {
        // An enum class has no stream output of its own, so the trace shows the number: 2 for
        // cancel, 3 for cancel_all, 4 for bad_sequence.
        SCOPED_TRACE(static_cast<int>(action));
        scenario(ready + ", " + final_line + R"(, {"hang": true})");
        make_registry();
        start();
        EXPECT_EQ(summary(*next_event()), "ready");
        EXPECT_EQ(summary(*next_event()), "final:done");
        // Both engine events have been read by now, which places the action after the final and
        // not in the running state.
        act(action);
        auto second = next_event();
        ASSERT_TRUE(second);
        EXPECT_EQ(summary(*second), action == Action::bad_sequence
                                        ? "error:frame_sequence_error:expected audio frame 1, "
                                          "received 7"
                                        : "final:cancelled");
        expect_clean_end();
    }
}

TEST_F(EngineRunTest, StopWhileStoppingKeepsTheFirstDeadline) {
    // The error text below still says 15 seconds with a grace of 400 ms: the message is fixed and
    // does not follow the limit.
    options_.limits.stop_grace = 400ms;
    scenario(R"({"hang": true})");
    make_registry();
    start();
    auto began = std::chrono::steady_clock::now();
    stop();
    // 350 ms falls inside the 400 ms grace, so the second stop comes while the first deadline is
    // still pending. The end is due about 50 ms later, and the 700 ms bound leaves room for a slow
    // machine.
    run(rt::sleep(350ms));
    stop();
    EXPECT_EQ(events_until_terminal(),
              (std::vector<std::string>{
                  "error:stop_timeout:quor.vane did not finish within 15 seconds"}));
    // A second stop that moved the deadline would end the session no earlier than 750 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 700ms);
    expect_clean_end();
}

TEST_F(EngineRunTest, IdleLimitAppliesOnlyAfterReadyAndCountsFromTheLastFrame) {
    options_.limits.idle = 300ms;
    // Never ready: the idle limit does not apply.
    scenario(R"({"hang": true})");
    make_registry();
    start();
    // 700 ms is more than twice the idle limit, so a limit that counted from the start would have
    // produced an event by now.
    EXPECT_FALSE(next_event(700ms).has_value());
    stop(run_context::LiveStop::Cancel);
    EXPECT_EQ(events_until_terminal(), (std::vector<std::string>{"final:cancelled"}));
    expect_clean_end();

    // Ready: frames keep the session alive; silence ends it.
    scenario(ready + R"(, {"stream_stdin": {}})");
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    // Ten frames 50 ms apart take about 500 ms, longer than the 300 ms limit, while each single
    // gap stays well below it.
    for (std::uint32_t seq = 1; seq <= 10; ++seq) {
        feed(audio_frame(seq, 64));
        run(rt::sleep(50ms));
    }
    // Idle silence ends the session with an error at once. The engine is not given the chance to
    // finish, or its stats and final would appear here as they do for the age limit.
    EXPECT_EQ(events_until_terminal(),
              (std::vector<std::string>{"error:idle_timeout:no audio received for 30 seconds"}));
    expect_clean_end();
}

// The age limit acts like a stop from the relay: the engine sees the end of its input and may
// still finish in its own words.
TEST_F(EngineRunTest, AgeLimitStopsTheSessionAndTheEngineFinishes) {
    options_.limits.age = 200ms;
    scenario(ready + R"(, {"stream_stdin": {}})");
    make_registry();
    start();
    EXPECT_EQ(events_until_terminal(),
              (std::vector<std::string>{"ready", "stats", "final:end_of_input"}));
    expect_clean_end();

    // An engine that does not finish after the age limit's stop ends with stop_timeout.
    scenario(ready + R"(, {"hang": true})");
    make_registry();
    start();
    EXPECT_EQ(events_until_terminal(),
              (std::vector<std::string>{
                  "ready", "error:stop_timeout:quor.vane did not finish within 15 seconds"}));
    expect_clean_end();
}

TEST_F(EngineRunTest, AnEngineThatStopsReadingTurnsIntoBackpressure) {
    scenario(ready + R"(, {"hang": true})");
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    // Frames at a steady pace, each given a turn of the loop: the pipe to the engine fills, then
    // the queue behind it.
    std::optional<json::Value> event;
    for (std::uint32_t seq = 1; seq <= 200 && !event; ++seq) {
        feed(audio_frame(seq, 6400));
        run(rt::sleep(1ms));
        // try_recv does not wait, so feeding goes on until the relay has been sent something; the
        // first event ends the loop.
        if (auto frame = relay_.try_recv()) {
            auto parsed = json::parse_value(*frame);
            event = *parsed->find("event");
        }
    }
    if (!event)
        event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(summary(*event),
              "error:backpressure_exceeded:node audio queue exceeded five seconds");
    expect_clean_end();
}

TEST_F(EngineRunTest, AnEngineDyingMidStreamFailsItsWritesNotTheNode) {
    scenario(ready + R"(, {"sleep_ms": 50}, {"stderr": "crashed"}, {"exit": 4})");
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    std::vector<std::string> events;
    // 100 frames 2 ms apart last about 200 ms, well past the engine's 50 ms of life, so frames are
    // still being fed when it dies. The failure must be reported as the engine's exit with its
    // standard error, not as a failed write.
    for (std::uint32_t seq = 1; seq <= 100 && events.empty(); ++seq) {
        feed(audio_frame(seq, 6400));
        run(rt::sleep(2ms));
        if (auto frame = relay_.try_recv())
            events.push_back(summary(*json::parse_value(*frame)->find("event")));
    }
    if (events.empty())
        events = events_until_terminal();
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "error:subprocess_failed:quor.vane exited with exit status: 4: crashed"}));
    expect_clean_end();
    // The node goes on: a new session runs.
    scenario(ready + ", " + final_line);
    // No make_registry here: the same registry that saw the crash has to accept the next session.
    start();
    EXPECT_EQ(events_until_terminal(), (std::vector<std::string>{"ready", "final:done"}));
    expect_clean_end();
}

}  // namespace
}  // namespace node::asr_stream::test
