#include "asr_stream/detail/session_control.hpp"

#include "asr_stream/detail/events.hpp"

namespace node::asr_stream {

void AudioClock::touch() {
    last_audio_ms.store(now_ms(), std::memory_order_relaxed);
    last_audio_steady_ns.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                               std::memory_order_relaxed);
}

// Before the first `touch` the stamp is 0, giving the clock's whole reading.
std::chrono::steady_clock::duration AudioClock::since_last_audio() const {
    auto stamp =
        std::chrono::steady_clock::duration(last_audio_steady_ns.load(std::memory_order_relaxed));
    return std::chrono::steady_clock::now().time_since_epoch() - stamp;
}

SessionLimits SessionLimits::from(const rt::Timings& timings) {
    // Matched by position: tick, idle, age, stop grace.
    return {timings.live_asr_tick, timings.live_asr_idle_limit, timings.live_asr_age_limit,
            timings.live_asr_stop_grace};
}

}  // namespace node::asr_stream
