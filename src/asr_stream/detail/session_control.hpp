#pragma once
// The shared pieces of one live session: the control value that the registry, the read loop and
// the engine run set (the latest value wins), the audio clock stamped at every accepted frame, the
// byte count of what waits in the audio queue, and the limits of the engine run.

#include "rt/bounded_channel.hpp"
#include "rt/timings.hpp"
#include "rt/watch.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace node::asr_stream {

struct SessionControl {
    enum class Kind {
        Running,  // no request (the initial value)
        Stop,     // all audio sent: write what is queued, close the engine's input, let it finish
        Cancel,   // end at once and report the session cancelled
        Fail,     // end at once and report `code` and `message`
    };
    Kind kind = Kind::Running;
    std::string code;
    std::string message;

    static SessionControl stop() { return {Kind::Stop, {}, {}}; }
    static SessionControl cancel() { return {Kind::Cancel, {}, {}}; }
    static SessionControl fail(std::string code, std::string message) {
        return {Kind::Fail, std::move(code), std::move(message)};
    }
};

// The registry entry and the engine run both set the control value, so its one sender is shared.
using ControlSender = std::shared_ptr<rt::WatchSender<SessionControl>>;
using ControlReceiver = rt::WatchReceiver<SessionControl>;

// The audio queue: one element per accepted frame, its PCM payload.
using AudioSender = rt::BoundedSender<std::string>;
using AudioReceiver = rt::BoundedReceiver<std::string>;
inline constexpr std::size_t audio_queue_frames = 50;
// Five seconds of 16-bit mono audio at 16000 Hz.
inline constexpr std::size_t audio_queue_bytes = 163840;

// Payload bytes accepted into the audio queue and not yet taken out by the audio writer.
using QueuedBytes = std::shared_ptr<std::atomic<std::size_t>>;

// When the last audio arrived. `last_audio_ms` is the wall-clock time the relay side speaks of;
// the idle limit is measured on the steady stamp beside it, so that a step of the wall clock (a
// time sync, a suspended laptop) neither ends a live session nor keeps a dead one alive.
struct AudioClock {
    std::atomic<std::uint64_t> last_audio_ms{0};
    std::atomic<std::int64_t> last_audio_steady_ns{0};

    void touch();
    // Time since the last stamp on the steady clock.
    std::chrono::steady_clock::duration since_last_audio() const;
};

// The waits of an engine run, taken from the node's `rt::Timings`.
struct SessionLimits {
    std::chrono::milliseconds tick{100};
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds age{std::chrono::hours(4)};
    std::chrono::milliseconds stop_grace{15000};

    static SessionLimits from(const rt::Timings& timings);
};

}  // namespace node::asr_stream
