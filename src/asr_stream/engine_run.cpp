/*
 * Drives one live session from a single loop that wakes for a control change, an engine event or a
 * periodic tick, and hands each to its handler. A handler either lets the loop go on or finishes
 * it, having killed the engine and sent the closing event where one is still due. The loop's state
 * is touched by this coroutine alone; the helper tasks reach it through the event queue, the
 * control value and the shared error tail. Cleanup runs once after the loop, whichever handler
 * ended it.
 */
#include "asr_stream/detail/engine_run.hpp"

#include "asr_stream/detail/engine_io.hpp"
#include "asr_stream/detail/events.hpp"
#include "rt/select.hpp"
#include "rt/task.hpp"
#include "rt/time.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>

namespace node::asr_stream {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Holds a reference to the SessionRun, which lives in the frame of `run_session` and so outlasts
// this object. `stop_deadline_` serves two waits: first for the engine to finish after a stop,
// then for it to exit after its end event.
class EngineRun {
public:
    explicit EngineRun(SessionRun& run) : run_(run), started_(Clock::now()) {}

    asio::awaitable<void> operator()();

private:
    // What a handler leaves the loop with.
    enum class Next { go_on, finish };

    asio::awaitable<Next> on_control(SessionControl control);
    asio::awaitable<Next> on_event(EventItem item);
    asio::awaitable<Next> on_tick();
    asio::awaitable<void> kill_and_reap();
    asio::awaitable<void> finish();
    void send(core::json::Value event) const {
        send_event(run_.outgoing, run_.session_id, std::move(event));
    }

    SessionRun& run_;
    Clock::time_point started_;
    std::optional<Clock::time_point> stop_deadline_;
    // Set when a tick first sees the engine gone before its end event: what it wrote until then
    // is still read before its exit is reported.
    std::optional<Clock::time_point> exit_seen_;
    // Set once a terminal event has been sent, whether the engine's or the node's own. From then
    // on engine events are dropped and an exit is no longer reported as a failure.
    bool ended_ = false;
    bool ready_ = false;
    bool events_open_ = true;
    std::shared_ptr<StderrTail> tail_ = std::make_shared<StderrTail>();
    rt::Receiver<EventItem> events_;
    rt::TaskHandle writer_, reader_, keeper_;
};

asio::awaitable<void> EngineRun::operator()() {
    auto executor = co_await asio::this_coro::executor;
    auto [event_sender, event_receiver] = rt::make_channel<EventItem>();
    events_ = std::move(event_receiver);
    // The streams and the audio receiver move into the tasks, but the control receiver is copied,
    // because the loop below watches the control as well.
    writer_ = rt::spawn_task(executor,
                             write_audio(std::move(run_.input), std::move(run_.audio),
                                         run_.queued_bytes, run_.control_seen),
                             "live audio writer");
    reader_ = rt::spawn_task(executor, read_stdout(std::move(run_.output), std::move(event_sender)),
                             "live event reader");
    keeper_ =
        rt::spawn_task(executor, retain_stderr(std::move(run_.error), tail_), "live stderr keeper");

    ControlReceiver& control = run_.control_seen;
    Clock::time_point next_tick = started_;  // the first tick comes at once
    for (;;) {
        if (events_open_) {
            co_await rt::wait_any(control.when_unseen(), events_.when_ready(),
                                  rt::deadline(next_tick));
        } else {
            co_await rt::wait_any(control.when_unseen(), rt::deadline(next_tick));
        }
        Next next = Next::go_on;
        // The wait does not say what woke it, so each source's own condition is tested again.
        // Several may be handled in one pass, until a handler finishes the run.
        for (std::size_t source : rt::ready_order(3)) {
            if (source == 0 && control.has_changed()) {
                SessionControl latest = control.get_and_mark_seen();
                next = co_await on_control(std::move(latest));
            } else if (source == 1 && events_open_) {
                if (auto item = events_.try_recv())
                    next = co_await on_event(std::move(*item));
                else if (events_.finished())
                    events_open_ = false;  // the event reader is done
            } else if (source == 2 && Clock::now() >= next_tick) {
                next = co_await on_tick();
                next_tick += run_.limits.tick;
                // After a slow handler the missed ticks are skipped instead of made up: with a
                // tick of 100 ms, one due at 200 and done at 450 is followed by one at 550, not by
                // a burst.
                if (next_tick <= Clock::now())
                    next_tick = Clock::now() + run_.limits.tick;
            }
            if (next == Next::finish)
                break;
        }
        if (next == Next::finish)
            break;
    }
    co_await finish();
}

asio::awaitable<EngineRun::Next> EngineRun::on_control(SessionControl control) {
    switch (control.kind) {
        case SessionControl::Kind::Running:
            co_return Next::go_on;
        case SessionControl::Kind::Stop:
            // A repeated stop keeps the first deadline, so it cannot extend the wait. The age
            // limit also sets the deadline itself before its own stop arrives here.
            if (!stop_deadline_)
                stop_deadline_ = Clock::now() + run_.limits.stop_grace;
            co_return Next::go_on;
        case SessionControl::Kind::Cancel:
            // The engine is gone before the event is queued, so the relay hears of the end only
            // when the process has been reaped.
            co_await kill_and_reap();
            send(cancel_event());
            ended_ = true;
            co_return Next::finish;
        case SessionControl::Kind::Fail:
            co_await kill_and_reap();
            send(error_event(control.code, control.message));
            ended_ = true;
            co_return Next::finish;
    }
    co_return Next::go_on;
}

asio::awaitable<EngineRun::Next> EngineRun::on_event(EventItem item) {
    if (auto* failure = std::get_if<ReaderError>(&item)) {
        // After the engine's own end event its output no longer matters: it only has to exit.
        if (ended_)
            co_return Next::go_on;
        co_await kill_and_reap();
        send(error_event(code::invalid_cli_event, failure->message));
        ended_ = true;
        co_return Next::finish;
    }
    auto& event = std::get<core::json::Value>(item);
    if (ended_)
        co_return Next::go_on;
    // Copied, because `event_type` returns a view into the event, which is moved away by the send
    // below.
    std::string type(event_type(event));
    if (type == "ready") {
        ready_ = true;
        // The idle limit counts from here, so the time the engine took to start is not held
        // against the sender of the audio.
        run_.clock->touch();
    }
    send(std::move(event));
    if (type == "final" || type == "error") {
        ended_ = true;
        // Replaces a running stop deadline: with a grace of 15 s, a stop at 0 s and a "final" at
        // 14 s give the engine until 29 s to exit.
        stop_deadline_ = Clock::now() + run_.limits.stop_grace;
    }
    co_return Next::go_on;
}

asio::awaitable<EngineRun::Next> EngineRun::on_tick() {
    auto now = Clock::now();
    if (auto status = run_.engine.try_wait()) {
        if (ended_)
            co_return Next::finish;
        // The engine may have written its last events and its error text just before it exited;
        // they are read before its exit is reported, within the stop grace.
        if (!exit_seen_)
            exit_seen_ = now;
        // Both pipes must have reached their end. If something still holds one open, the grace
        // limits the wait and the report uses what has arrived. Should a "final" or "error" be
        // read meanwhile, `ended_` is set and a later tick finishes without a failure event.
        bool drained = !events_open_ && keeper_.finished();
        if (!drained && now - *exit_seen_ < run_.limits.stop_grace)
            co_return Next::go_on;
        std::string text = "quor.vane exited with " + status->text();
        std::string tail = tail_->text();
        if (!tail.empty())
            text += ": " + tail;
        send(error_event(code::subprocess_failed, text));
        ended_ = true;
        co_return Next::finish;
    }
    if (ended_) {
        if (stop_deadline_ && now >= *stop_deadline_) {
            co_await kill_and_reap();
            co_return Next::finish;
        }
        co_return Next::go_on;
    }
    // Idle and age are enforced only while no stop is under way; a client that has asked for the
    // end need not send more audio.
    if (!stop_deadline_) {
        if (ready_ && run_.clock->since_last_audio() >= run_.limits.idle) {
            // Set on the control value instead of handled here, so that the writer closes the
            // input too; the loop then picks it up in `on_control`, which kills the engine and
            // sends the error.
            run_.control->set(
                SessionControl::fail(std::string(code::idle_timeout), std::string(message::idle)));
        } else if (now - started_ >= run_.limits.age) {
            run_.control->set(SessionControl::stop());
            stop_deadline_ = now + run_.limits.stop_grace;
        }
        co_return Next::go_on;
    }
    if (now >= *stop_deadline_) {
        co_await kill_and_reap();
        send(error_event(code::stop_timeout, message::stop_timeout));
        ended_ = true;
        co_return Next::finish;
    }
    co_return Next::go_on;
}

// May be called again after the engine is reaped, as `finish` does after a handler has done it;
// the first check then returns at once.
asio::awaitable<void> EngineRun::kill_and_reap() {
    if (run_.engine.try_wait())
        co_return;
    (void)run_.engine.kill();
    (void)co_await run_.engine.wait();
}

asio::awaitable<void> EngineRun::finish() {
    co_await kill_and_reap();
    // All are aborted before any is joined, so no join waits for a task still blocked on its pipe
    // or queue.
    for (const auto* task : {&writer_, &reader_, &keeper_})
        task->abort();
    for (const auto* task : {&writer_, &reader_, &keeper_})
        co_await task->join();
    events_.close();
    // Comes last, so that no other work gets the permit while this engine or its helper tasks are
    // still running.
    run_.permit.release();
}

}  // namespace

asio::awaitable<void> run_session(SessionRun run) {
    EngineRun engine_run(run);
    co_await engine_run();
}

}  // namespace node::asr_stream
