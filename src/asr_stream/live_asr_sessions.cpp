/*
 * Registers live sessions and steers them: a start takes the work permit, launches the engine,
 * enters the session in the map and hands everything else to a detached task. Stops, cancels and
 * audio frames then look the session up by id and act on its shared control value, queue, byte
 * count and clock, and never touch the engine itself. The map is guarded by one mutex, which is
 * not held across a wait. The task removes the entry when its run has ended.
 */
#include "asr_stream/live_asr_sessions.hpp"

#include "asr_stream/detail/engine_run.hpp"
#include "asr_stream/detail/events.hpp"
#include "asr_stream/detail/frame.hpp"
#include "core/text.hpp"
#include "proc/child.hpp"
#include "quorvane/locator.hpp"
#include "rt/runtime.hpp"
#include "run_context/app_handle.hpp"

#include <boost/asio/this_coro.hpp>

#include <limits>

namespace node::asr_stream {

namespace asio = boost::asio;

namespace {

using Sessions = LiveAsrSessions::Sessions;

// Callers hold the registry's lock, which keeps the entry in the map during the call. A newer
// value replaces an older one.
void set_control(const LiveAsrSessions::ActiveSession& session, SessionControl control) {
    session.control->set(std::move(control));
}

asio::awaitable<void> session_task(SessionRun run, std::shared_ptr<Sessions> sessions) {
    // Copied first, because `run` is moved away before the id is needed for the erase.
    std::string id = run.session_id;
    co_await run_session(std::move(run));
    // Taken only after the run has returned, so the run never waits on this lock. Until the erase,
    // the session still counts in `session_count` and can still be found by stops and frames.
    std::lock_guard lock(sessions->mutex);
    sessions->map.erase(id);
}

}  // namespace

std::vector<std::string> stream_engine_args(const std::optional<std::string>& language) {
    std::vector<std::string> args = {
        "speech",    "transcribe",    "-",     "--stream", "--input-format",
        "pcm-s16le", "--sample-rate", "16000", "--jsonl",  "--quiet"};
    // A language of "de" adds "--language" and "de" at the end; a missing or blank one adds
    // nothing.
    if (language && !core::is_blank(*language)) {
        args.emplace_back("--language");
        args.push_back(*language);
    }
    return args;
}

LiveAsrSessions::LiveAsrSessions(work_gate::DeviceWorkGate gate,
                                 run_context::OutgoingSender outgoing, LiveOptions options)
    : gate_(std::move(gate)),
      outgoing_(std::move(outgoing)),
      options_(std::move(options)),
      sessions_(std::make_shared<Sessions>()) {}

void LiveAsrSessions::send_error(const std::string& session_id, std::string_view code,
                                 std::string_view message) const {
    asr_stream::send_error(outgoing_, session_id, code, message);
}

std::size_t LiveAsrSessions::session_count() const {
    std::lock_guard lock(sessions_->mutex);
    return sessions_->map.size();
}

// Every failure on the way sends one error event and returns; the permit, the process and the
// pipes taken so far are released as the locals go. Only the last statement hands them to the
// session task.
asio::awaitable<void> LiveAsrSessions::start(protocol::server::AsrStreamStart request) {
    const std::string& id = request.session_id;
    if (!valid_session_id(id) || request.protocol != 1 || request.sample_rate != 16000 ||
        request.input_format != "pcm-s16le") {
        send_error(id, code::unsupported_stream, message::unsupported_stream);
        co_return;
    }
    // Held from here until the run releases it, so two starts cannot both go on to launch an
    // engine under this gate.
    auto permit = gate_.try_acquire("relay", id);
    if (!permit) {
        send_error(id, code::node_busy, message::slot_busy);
        co_return;
    }
    {
        std::lock_guard lock(sessions_->mutex);
        // The run gives its permit back before its entry is erased, so a new start can hold the
        // permit while the old session is still in the map.
        if (!sessions_->map.empty()) {
            send_error(id, code::node_busy, message::session_exists);
            co_return;  // the permit goes back as it is dropped
        }
    }

    // Kept apart from the command's construction: g++ 12 mishandles temporaries that share a
    // full-expression with a suspension point.
    std::string program = co_await quorvane::resolve_quor_vane_binary(options_.engine_env);
    proc::Command command(std::move(program), stream_engine_args(request.language));
    command.stdin_mode = proc::Stdio::pipe;
    command.stdout_mode = proc::Stdio::pipe;
    command.stderr_mode = proc::Stdio::pipe;
    // Covers the early returns below: dropping the child there also ends the engine.
    command.kill_on_drop = true;
    auto executor = co_await asio::this_coro::executor;
    auto engine = proc::Child::spawn(executor, command);
    if (!engine.ok()) {
        send_error(id, code::subprocess_failed,
                   "could not start quor.vane: " + engine.error().message());
        co_return;
    }
    auto input = engine->take_stdin();
    if (!input) {
        send_error(id, code::subprocess_failed, "quor.vane stdin was unavailable");
        co_return;  // dropping the process kills it
    }
    auto output = engine->take_stdout();
    if (!output) {
        send_error(id, code::subprocess_failed, "quor.vane stdout was unavailable");
        co_return;
    }
    auto error = engine->take_stderr();
    if (!error) {
        send_error(id, code::subprocess_failed, "quor.vane stderr was unavailable");
        co_return;
    }

    auto [audio_sender, audio_receiver] = rt::make_bounded_channel<std::string>(audio_queue_frames);
    auto control = std::make_shared<rt::WatchSender<SessionControl>>(SessionControl{});
    auto clock = std::make_shared<AudioClock>();
    // Stamped before the session can be found, so the clock never shows its initial zero to a
    // reader.
    clock->touch();
    auto queued = std::make_shared<std::atomic<std::size_t>>(0);
    // Subscribed before the control can be set, so that the cancel below, or one arriving before
    // the run starts, still counts as unseen.
    ControlReceiver control_seen = control->subscribe();
    {
        // Locked anew, because the lock was not held while the program was looked up and the
        // connection may have ended meanwhile.
        std::lock_guard lock(sessions_->mutex);
        if (!sessions_->map.empty()) {
            // Only the permit holder registers, so this cannot happen while the gate works.
            send_error(id, code::node_busy, message::session_exists);
            co_return;
        }
        // `cancel_all` has already passed over the map and would miss this session. It is
        // cancelled here and still goes through its run, which kills the engine, reports the
        // cancel and releases the permit.
        if (sessions_->connection_ended)
            control->set(SessionControl::cancel());
        // The entry shares the control, clock and byte count with the run; only the sending end of
        // the audio queue belongs to the entry alone.
        sessions_->map.emplace(id, ActiveSession{std::move(audio_sender), control, clock, queued});
    }
    SessionRun run{id,
                   std::move(*engine),
                   std::move(*input),
                   std::move(*output),
                   std::move(*error),
                   std::move(audio_receiver),
                   queued,
                   control,
                   std::move(control_seen),
                   clock,
                   outgoing_,
                   std::move(*permit),
                   options_.limits};
    rt::spawn(executor, session_task(std::move(run), sessions_), "live transcription session");
}

// Only sets the request and does not wait for the session to end. An unknown id is ignored, as the
// session may just have finished.
asio::awaitable<void> LiveAsrSessions::stop(std::string session_id, run_context::LiveStop control) {
    std::lock_guard lock(sessions_->mutex);
    auto found = sessions_->map.find(session_id);
    if (found != sessions_->map.end()) {
        set_control(found->second, control == run_context::LiveStop::Stop
                                       ? SessionControl::stop()
                                       : SessionControl::cancel());
    }
    co_return;
}

// Frames that do not parse or name no session are dropped without a report. The rest is done under
// the lock, so frames are checked and queued one at a time, and the queue is offered to without
// waiting.
asio::awaitable<void> LiveAsrSessions::feed_binary(std::string bytes) {
    auto frame = parse_audio_frame(bytes);
    if (!frame.ok())
        co_return;
    std::lock_guard lock(sessions_->mutex);
    auto found = sessions_->map.find(frame->session_id);
    if (found == sessions_->map.end())
        co_return;
    ActiveSession& session = found->second;

    // After 7 only 8 is accepted; a repeated 7 or a 9 fails the session. At the largest 32-bit
    // value the number stays there instead of wrapping to 0.
    std::uint32_t expected = session.last_sequence == std::numeric_limits<std::uint32_t>::max()
                                 ? session.last_sequence
                                 : session.last_sequence + 1;
    if (frame->sequence != expected) {
        set_control(session,
                    SessionControl::fail(std::string(code::frame_sequence_error),
                                         "expected audio frame " + std::to_string(expected) +
                                             ", received " + std::to_string(frame->sequence)));
        co_return;
    }
    // Read before the payload is moved into the queue, as the byte count may have to be taken back
    // afterwards.
    const std::size_t length = frame->payload.size();
    auto backpressure = [&] {
        set_control(session, SessionControl::fail(std::string(code::backpressure_exceeded),
                                                  std::string(message::backpressure)));
    };
    // Counted before the frame is offered: the writer may take it at once, and subtracting bytes
    // not yet added would wrap the unsigned count.
    std::size_t before = session.queued_bytes->fetch_add(length, std::memory_order_relaxed);
    // With full frames of 6400 bytes, 25 waiting make 160000 and the 26th would give 166400, over
    // 163840, so it is refused. Frames under about 3276 bytes meet the limit of 50 queued frames
    // first.
    if (before + length > audio_queue_bytes) {
        session.queued_bytes->fetch_sub(length, std::memory_order_relaxed);
        backpressure();
        co_return;
    }
    switch (session.audio.offer(std::move(frame->payload))) {
        case rt::Offer::sent:
            // The sequence and the idle clock advance only for a frame that is really in the
            // queue.
            session.last_sequence = frame->sequence;
            session.clock->touch();
            break;
        case rt::Offer::full:
            session.queued_bytes->fetch_sub(length, std::memory_order_relaxed);
            backpressure();
            break;
        case rt::Offer::closed:
            // After a stop the writer has closed the queue: the frame is dropped, but it was in
            // sequence, so the frames after it are too.
            session.queued_bytes->fetch_sub(length, std::memory_order_relaxed);
            session.last_sequence = frame->sequence;
            break;
    }
}

asio::awaitable<void> LiveAsrSessions::cancel_all() {
    std::lock_guard lock(sessions_->mutex);
    // Set under the lock that registration takes, so a start still in progress either is in the
    // map for the loop below or sees the flag when it registers.
    sessions_->connection_ended = true;
    for (const auto& [id, session] : sessions_->map)
        set_control(session, SessionControl::cancel());
    co_return;
}

LiveOptions live_options(const run_context::AppHandle& app,
                         quorvane::EngineEnvironment engine_env) {
    return {std::move(engine_env), SessionLimits::from(app.timings)};
}

run_context::LiveRegistryFactory live_registry_factory(LiveOptions options) {
    // The factory keeps its own options and copies them into each registry, so it can be called
    // again for a later connection.
    return [options = std::move(options)](const work_gate::DeviceWorkGate& gate,
                                          run_context::OutgoingSender outgoing) {
        return std::make_shared<LiveAsrSessions>(gate, std::move(outgoing), options);
    };
}

}  // namespace node::asr_stream
