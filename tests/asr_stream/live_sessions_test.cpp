// The registry of one connection: admission, the audio feed with its sequence rule and caps, stop
// and cancel requests, and the connection's end, each ending with the gate free, the registry
// empty and the engine reaped.

#include "live_fixture.hpp"

#include "core/digest.hpp"
#include "proc/collect.hpp"
#include "rt/runtime.hpp"

namespace node::asr_stream::test {
namespace {

// Drives LiveAsrSessions through the fixture, with the fake engine on one side and the relay's
// receiving queue on the other. A typical test sets the scenario, makes the registry, starts a
// session and reads "ready" before it feeds audio. It then stops, cancels or provokes an error,
// reads up to the terminal event and calls expect_clean_end. Events come from one queue in order,
// so an event left unread shifts the checks after it or fails the clean-end check.
const std::string transcribing = std::string(ready_event) + R"(, {"stream_stdin": {}})";

TEST_F(LiveSessionsTest, ASessionTranscribesEveryByteInOrderAndEndsWithTheEnginesFinal) {
    scenario(transcribing);
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    EXPECT_EQ(
        engine_.calls().at(0),
        (std::vector<std::string>{"speech", "transcribe", "-", "--stream", "--input-format",
                                  "pcm-s16le", "--sample-rate", "16000", "--jsonl", "--quiet"}));
    EXPECT_EQ(last_session_, session_id);
    std::string sent;
    // Payloads run from 640 to 648 bytes, for example 642 for frame 1 and 640 for frame 5. They
    // stay even, as PCM16 needs, while the frame boundaries fall at uneven offsets in the stream.
    for (std::uint32_t seq = 1; seq <= 40; ++seq) {
        std::string frame = audio_frame(seq, 640 + 2 * (seq % 5));
        sent += payload_of(frame);
        feed(frame);
        // The pause gives the loop a turn, so the audio writer can drain the queue between frames.
        run(rt::sleep(1ms));
    }
    stop();
    EXPECT_EQ(summary(*next_event()), "commit");
    EXPECT_EQ(summary(*next_event()), "stats");
    auto final_event = next_event();
    ASSERT_TRUE(final_event);
    EXPECT_EQ(summary(*final_event), "final:end_of_input");
    // The byte count shows lost or repeated audio, and the hash also shows audio that was
    // reordered or altered.
    EXPECT_EQ(final_event->find("bytes")->as_u64(), sent.size());
    EXPECT_EQ(final_event->find("sha256")->as_string(), core::sha256_hex(sent));
    expect_clean_end();
}

TEST_F(LiveSessionsTest, StartsThatCannotRunAreRefusedAndLeaveNoTrace) {
    scenario(transcribing);
    struct Case {
        const char* what;
        protocol::server::AsrStreamStart request;
        std::string event;
    };
    auto with = [&](auto change) {
        auto r = start_request();
        change(r);
        return r;
    };
    // The six refusals share this text, even where the session id is at fault rather than the
    // audio format.
    const std::string unsupported =
        "error:unsupported_stream:protocol v1 requires pcm-s16le at 16000 Hz";
    const Case cases[] = {
        {"uppercase id",
         with([](auto& r) { r.session_id = "0123ABCD-4567-89ef-aaaa-0123456789ab"; }), unsupported},
        {"short id", with([](auto& r) { r.session_id = "abc"; }), unsupported},
        {"protocol 2", with([](auto& r) { r.protocol = 2; }), unsupported},
        {"sample rate 8000", with([](auto& r) { r.sample_rate = 8000; }), unsupported},
        {"format in capitals", with([](auto& r) { r.input_format = "PCM-S16LE"; }), unsupported},
        {"format with a rate", with([](auto& r) { r.input_format = "pcm-s16le/16000/mono"; }),
         unsupported},
    };
    make_registry();
    for (const auto& c : cases) {
        start(c.request);
        auto event = next_event();
        ASSERT_TRUE(event) << c.what;
        EXPECT_EQ(summary(*event), c.event) << c.what;
        EXPECT_EQ(last_session_, c.request.session_id) << c.what << ": the id as received";
        // These checks run after each case because a slot kept by one refusal would turn the next
        // into node_busy.
        EXPECT_EQ(registry_->session_count(), 0u) << c.what;
        EXPECT_FALSE(gate_.current().busy) << c.what;
    }
    EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(LiveSessionsTest, ABusyOrDrainedGateRefusesWithNodeBusy) {
    scenario(transcribing);
    make_registry();
    const std::string busy = "error:node_busy:node inference slot is busy";
    {
        // The slot is held for this block alone. It is free again before the drain begins, so the
        // second refusal comes from the drain and not from a busy slot.
        auto held = gate_.try_acquire("vistrel", "vistrel-cycle-1");
        ASSERT_TRUE(held);
        start();
        EXPECT_EQ(summary(*next_event()), busy);
    }
    gate_.begin_drain();
    start();
    EXPECT_EQ(summary(*next_event()), busy);
    gate_.resume();
    EXPECT_TRUE(engine_.calls().empty());
    EXPECT_EQ(registry_->session_count(), 0u);
    EXPECT_FALSE(gate_.current().busy);
}

TEST_F(LiveSessionsTest, ASecondStartDoesNotDisturbTheRunningSession) {
    scenario(transcribing);
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    EXPECT_EQ(gate_.current().owner, "relay");
    EXPECT_EQ(gate_.current().activity, session_id);
    const std::string other = "ffffffff-4567-89ef-aaaa-0123456789ab";
    // Reusing the running session's own id is refused like a foreign one: it neither replaces nor
    // restarts the session, and the refusal carries the id that was asked for.
    for (const auto& id : {other, session_id}) {
        start(start_request(id));
        EXPECT_EQ(summary(*next_event()), "error:node_busy:node inference slot is busy");
        EXPECT_EQ(last_session_, id);
    }
    // Frame 1 must still be the number the first session expects, so a start that reset or removed
    // that session would show here.
    std::string frame = audio_frame(1, 320);
    feed(frame);
    stop();
    auto events = events_until_terminal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "final:end_of_input");
    expect_clean_end();
    EXPECT_EQ(engine_.calls().size(), 1u);
}

TEST_F(LiveSessionsTest, AnEngineThatCannotStartIsReportedWithTheSystemsReason) {
    // The directory in this path does not exist, so the launch itself fails. The option has to be
    // set before make_registry passes the options on.
    options_.engine_env.quorvane_bin = (engine_.dir() / "missing" / "quor.vane").string();
    make_registry();
    start();
    auto event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->find("code")->as_string(), "subprocess_failed");
    EXPECT_EQ(event->find("message")->as_string().rfind("could not start quor.vane: ", 0), 0u)
        << event->find("message")->as_string();
    // A message longer than the prefix proves that a reason follows, without pinning text that
    // depends on the system.
    EXPECT_GT(event->find("message")->as_string().size(),
              std::string("could not start quor.vane: ").size());
    EXPECT_EQ(registry_->session_count(), 0u);
    EXPECT_FALSE(gate_.current().busy);
}

TEST_F(LiveSessionsTest, LanguageIsPassedUnchangedUnlessBlank) {
    struct Case {
        std::optional<std::string> language;
        std::vector<std::string> tail;
    };
    // A language of nothing but whitespace counts as absent and adds no argument. Otherwise the
    // text is kept as it is, so " de " keeps both spaces instead of being trimmed.
    const Case cases[] = {
        {std::nullopt, {"--quiet"}},
        {"", {"--quiet"}},
        {" \t ", {"--quiet"}},
        {"en", {"--quiet", "--language", "en"}},
        {" de ", {"--quiet", "--language", " de "}},
    };
    for (const auto& c : cases) {
        auto args = stream_engine_args(c.language);
        // The size check must come first, since the range below counts back from the end of args.
        ASSERT_GE(args.size(), c.tail.size());
        EXPECT_EQ(
            std::vector<std::string>(args.end() - static_cast<long>(c.tail.size()), args.end()),
            c.tail)
            << c.language.value_or("<none>");
    }
    scenario(transcribing);
    make_registry();
    auto request = start_request();
    request.language = " fr";
    start(request);
    EXPECT_EQ(summary(*next_event()), "ready");
    // The language is the last argument, so this confirms that the untrimmed value survives the
    // whole way to the engine's command line.
    EXPECT_EQ(engine_.calls().at(0).back(), " fr");
    run(registry_->cancel_all());
    events_until_terminal();
    expect_clean_end();
}

// The caps count what waits in the queue at one moment. Frames fed without a turn of the loop in
// between stay queued, since the audio writer only runs when the feeding task yields.
TEST_F(LiveSessionsTest, QueueCapsHoldAtTheirExactEdges) {
    struct Case {
        const char* what;
        std::size_t payload;
        std::uint32_t frames_within;
    };
    // Each case reaches one cap while staying far below the other. 25 frames of 6400 bytes are
    // 160000 bytes, which is five seconds of 16-bit mono audio at 16000 Hz; 50 frames of 2 bytes
    // are just 100 bytes.
    const Case cases[] = {
        {"byte cap: 25 frames of 6400 bytes", 6400, 25},
        {"frame cap: 50 frames of 2 bytes", 2, 50},
    };
    for (const auto& c : cases) {
        scenario(std::string(ready_event) + R"(, {"hang": true})");
        make_registry();
        start();
        EXPECT_EQ(summary(*next_event()), "ready") << c.what;
        auto burst = [&]() -> asio::awaitable<void> {
            // The loop sends one frame more than fits, the 26th or the 51st, and that one has to
            // trigger the error.
            for (std::uint32_t seq = 1; seq <= c.frames_within + 1; ++seq) {
                std::string frame = audio_frame(seq, c.payload);
                // Awaiting the feeds inside one task keeps the frames together in the queue.
                // Calling the fixture's feed for each would run the loop anew every time and give
                // the writer a chance to empty it.
                co_await registry_->feed_binary(std::move(frame));
            }
        };
        // The writer must not be half-way in a write: let it reach its wait first.
        run(rt::sleep(20ms));
        run(burst());
        auto events = events_until_terminal();
        // Comparing the whole list shows that the error is the first event after "ready", and
        // expect_clean_end then confirms that no "final" follows it.
        EXPECT_EQ(events,
                  (std::vector<std::string>{
                      "error:backpressure_exceeded:node audio queue exceeded five seconds"}))
            << c.what;
        expect_clean_end();
    }
}

TEST_F(LiveSessionsTest, AudioWithinTheCapsPassesWithoutAnEvent) {
    scenario(std::string(ready_event) + R"(, {"stream_stdin": {}})");
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    std::string sent;
    auto burst = [&]() -> asio::awaitable<void> {
        // These 25 frames come to exactly 160000 bytes, the same load that the cap test above
        // fills before its extra frame, so the limit itself is still allowed.
        for (std::uint32_t seq = 1; seq <= 25; ++seq) {
            std::string frame = audio_frame(seq, 6400);
            sent += payload_of(frame);
            co_await registry_->feed_binary(frame);
        }
    };
    run(burst());
    stop();
    auto events = events_until_terminal();
    EXPECT_EQ(events, (std::vector<std::string>{"commit", "stats", "final:end_of_input"}));
    expect_clean_end();
}

TEST_F(LiveSessionsTest, OutOfSequenceFramesEndTheSession) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> sequences;
        std::string error;
    };
    // The error names the number after the last accepted frame. For 1, 2, 3, 2 that is 4, so a
    // repeated frame is an error and is not skipped as a duplicate. The offending number stands
    // last in each list, as the session ends there.
    const Case cases[] = {
        {"repeated frame", {1, 2, 3, 2}, "expected audio frame 4, received 2"},
        {"first frame 0", {0}, "expected audio frame 1, received 0"},
        {"first frame 2", {2}, "expected audio frame 1, received 2"},
        {"gap", {1, 2, 4}, "expected audio frame 3, received 4"},
    };
    for (const auto& c : cases) {
        scenario(transcribing);
        make_registry();
        start();
        EXPECT_EQ(summary(*next_event()), "ready") << c.what;
        for (auto seq : c.sequences)
            feed(audio_frame(seq, 64));
        EXPECT_EQ(events_until_terminal(),
                  (std::vector<std::string>{"error:frame_sequence_error:" + c.error}))
            << c.what;
        expect_clean_end();
    }
}

TEST_F(LiveSessionsTest, BadFramesAreDroppedSilentlyAndTheSessionGoesOn) {
    scenario(transcribing);
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    std::string good1 = audio_frame(1, 100);
    std::string upper = audio_frame(2, 100, "0123ABCD-4567-89ef-aaaa-0123456789ab");
    std::string magic = audio_frame(2, 100);
    magic[3] = '2';
    // The seed of 5 gives this frame other payload bytes than the dropped frames that also carry
    // number 2.
    std::string good2 = audio_frame(2, 100, session_id, 5);
    // None of these may advance the expected number. Had one been counted as frame 2, the good
    // frame after them would fail with "expected audio frame 3, received 2".
    const std::string dropped[] = {
        audio_frame(2, 0),     // 44 bytes
        audio_frame(2, 1),     // 45 bytes
        audio_frame(2, 6402),  // 6446 bytes
        magic,
        upper,
        audio_frame(2, 100, "ffffffff-0000-0000-0000-000000000000"),  // no such session
        "",
    };
    feed(good1);
    for (const auto& bad : dropped)
        feed(bad);
    feed(good2);
    stop();
    auto events = events_until_terminal();
    ASSERT_EQ(events.back(), "final:end_of_input");
    EXPECT_EQ(engine_.calls().size(), 1u);
    expect_clean_end();
}

TEST_F(LiveSessionsTest, FramesQueuedBeforeAStopStillReachTheEngine) {
    scenario(transcribing);
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    std::string sent;
    auto burst_then_stop = [&]() -> asio::awaitable<void> {
        // 20 frames of 6400 bytes are 128000 bytes, below the byte cap, so the burst cannot end
        // the session by itself.
        for (std::uint32_t seq = 1; seq <= 20; ++seq) {
            std::string frame = audio_frame(seq, 6400);
            sent += payload_of(frame);
            co_await registry_->feed_binary(frame);
        }
        // The stop is awaited in the same task as the feeds, so it arrives while frames are still
        // queued. It must let them drain rather than discard them.
        co_await registry_->stop(session_id, run_context::LiveStop::Stop);
    };
    run(burst_then_stop());
    // Frames after the stop are dropped without an event, in sequence or not past the caps.
    run(rt::sleep(30ms));
    // These two frames are deliberately not added to sent, so the count and hash below would
    // differ if either reached the engine.
    feed(audio_frame(21, 6400));
    feed(audio_frame(22, 6400));
    std::optional<json::Value> final_event;
    // Earlier events such as "commit" and "stats" are passed over. If the expected final never
    // comes, next_event gives none after its limit and the assertion below fails.
    while (auto event = next_event()) {
        if (summary(*event) == "final:end_of_input") {
            final_event = event;
            break;
        }
    }
    ASSERT_TRUE(final_event);
    EXPECT_EQ(final_event->find("bytes")->as_u64(), sent.size());
    EXPECT_EQ(final_event->find("sha256")->as_string(), core::sha256_hex(sent));
    expect_clean_end();
}

TEST_F(LiveSessionsTest, StopAndCancelForAnUnknownIdSendNothing) {
    scenario(transcribing);
    make_registry();
    stop(run_context::LiveStop::Stop, "ffffffff-0000-0000-0000-000000000000");
    // The id is well formed but was never started in this registry, so a cancel has nothing to act
    // on. The cancel_all after it covers an empty registry.
    stop(run_context::LiveStop::Cancel, session_id);
    run(registry_->cancel_all());
    EXPECT_FALSE(relay_.try_recv().has_value());
}

TEST_F(LiveSessionsTest, ConnectionEndCancelsTheSessionAndKillsItsEngine) {
    scenario(transcribing);
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    feed(audio_frame(1, 640));
    run(registry_->cancel_all());
    // A cancelled session goes straight to its final event, without the "commit" and "stats" that
    // an ordinary stop brings.
    EXPECT_EQ(events_until_terminal(), (std::vector<std::string>{"final:cancelled"}));
    expect_clean_end();
}

TEST_F(LiveSessionsTest, AStartStillUnderWayWhenTheConnectionEndsIsCancelled) {
    scenario(transcribing);
    make_registry();
    auto start_then_cancel = [&]() -> asio::awaitable<void> {
        // The start waits for the engine lookup; the connection ends meanwhile.
        auto executor = co_await asio::this_coro::executor;
        auto request = start_request();
        // The start is spawned rather than awaited, so that cancel_all can run before the start
        // has finished. Awaiting it would test a session that is already running.
        rt::spawn(executor, registry_->start(std::move(request)), "start");
        co_await registry_->cancel_all();
    };
    run(start_then_cancel());
    auto events = events_until_terminal();
    ASSERT_FALSE(events.empty());
    // Just the last event is pinned, since how far the start gets before the cancel is a matter of
    // timing.
    EXPECT_EQ(events.back(), "final:cancelled");
    // The engine may be killed before it got to write its pid file.
    expect_clean_end(false);
}

TEST_F(LiveSessionsTest, RegistriesOfTwoConnectionsShareTheDevicesOneSlot) {
    scenario(transcribing);
    auto factory = live_registry_factory(options_);
    // Both registries get the same gate and the same outgoing queue, so the slot is contested
    // between them and their events arrive in one stream, told apart by session id.
    auto first = factory(gate_, outgoing_);
    auto second = factory(gate_, outgoing_);
    run(first->start(start_request()));
    EXPECT_EQ(summary(*next_event()), "ready");
    const std::string other = "ffffffff-4567-89ef-aaaa-0123456789ab";
    run(second->start(start_request(other)));
    EXPECT_EQ(summary(*next_event()), "error:node_busy:node inference slot is busy");
    EXPECT_EQ(last_session_, other);
    run(first->cancel_all());
    EXPECT_EQ(events_until_terminal(), (std::vector<std::string>{"final:cancelled"}));
    // expect_clean_end dereferences registry_, which is still null here because make_registry was
    // not called. The gate and the relay queue it also checks are the ones that first and second
    // use.
    registry_ = std::make_shared<LiveAsrSessions>(gate_, outgoing_, options_);  // for the checks
    expect_clean_end();
    // The registry refused earlier can start once the first has released the slot, so a refusal
    // leaves nothing behind that blocks a later try.
    run(second->start(start_request(other)));
    EXPECT_EQ(summary(*next_event()), "ready");
    run(second->cancel_all());
    EXPECT_EQ(events_until_terminal(), (std::vector<std::string>{"final:cancelled"}));
    expect_clean_end();
}

TEST_F(LiveSessionsTest, OtherChildrenInheritNoneOfTheSessionsPipes) {
    scenario(transcribing);
    make_registry();
    start();
    EXPECT_EQ(summary(*next_event()), "ready");
    // This child is started while the session's engine is running, which is when the session's
    // pipes are open and could leak into it. An inherited write end of the engine's input would
    // keep the engine from seeing end of input.
    auto other = run(proc::run_collect(proc::Command(node::test::fake_engine_path(), {"fds"})));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->out, "0\n1\n2\n");
    // Cancelling one session by its id ends with the same final event as cancel_all.
    stop(run_context::LiveStop::Cancel);
    EXPECT_EQ(events_until_terminal(), (std::vector<std::string>{"final:cancelled"}));
    expect_clean_end();
}

}  // namespace
}  // namespace node::asr_stream::test
