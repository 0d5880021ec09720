#pragma once
// The engine run of one live session: `run_session` feeds the session's audio to its engine
// process, checks the engine's events and forwards them to the relay, keeps the end of its
// standard error, enforces the idle, age and stop limits on a periodic tick, obeys the session's
// control value, sends the node's own end or error event when the engine does not, and gives the
// work-gate permit back. It is the only part of a session that sends relay messages, kills the
// engine or waits for it, and it never takes the registry's lock.
//
// States: starting (no "ready" yet), running ("ready" forwarded), stopping (a stop deadline set),
// ended by the engine (its "final" or "error" forwarded), finished. Once ended by the engine only
// the engine's exit, the deadline, `Cancel` and `Fail` are acted on; a `Cancel` or `Fail` then
// sends a second terminal event, which the relay relies on.

#include "asr_stream/detail/session_control.hpp"
#include "proc/child.hpp"
#include "proc/pipe.hpp"
#include "run_context/outgoing.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace node::asr_stream {

// Everything the session task moves into the run.
struct SessionRun {
    std::string session_id;
    proc::Child engine;
    proc::InputPipe input;
    proc::OutputPipe output;
    proc::OutputPipe error;
    AudioReceiver audio;
    QueuedBytes queued_bytes;
    ControlSender control;
    // Made together with the control value, so a control set before the run starts is seen.
    ControlReceiver control_seen;
    std::shared_ptr<AudioClock> clock;
    run_context::OutgoingSender outgoing;
    work_gate::WorkPermit permit;
    SessionLimits limits;
};

// Runs the session to its end. When it returns the engine has been reaped and the permit released.
boost::asio::awaitable<void> run_session(SessionRun run);

}  // namespace node::asr_stream
