#include "agent/detail/heartbeat.hpp"

#include "core/time_text.hpp"
#include "hardware/telemetry.hpp"
#include "rt/time.hpp"

#include <chrono>

namespace node::agent {

std::uint64_t wall_clock_ms() {
    return core::unix_millis(core::system_now());
}

namespace {

boost::asio::awaitable<protocol::AgentTelemetry> sample(const RelayApp& app) {
    if (app.probes.telemetry)
        co_return co_await app.probes.telemetry();
    // The operation is made in a statement of its own: g++ 12 destroys temporaries of a full
    // expression that holds a co_await (here the probe's default roots) twice.
    auto probe = hardware::collect_telemetry(hardware::ProbeRoots{});
    co_return co_await std::move(probe);
}

}  // namespace

boost::asio::awaitable<void> run_heartbeat(App app, run_context::OutgoingSender outgoing) {
    const auto period = app->timings.heartbeat_period;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t tick = 0;; ++tick) {
        co_await rt::sleep_until(start + period * tick);
        protocol::to_relay::Ping ping;
        ping.timestamp_ms = wall_clock_ms();
        ping.telemetry = co_await sample(*app);
        if (!run_context::queue_message(outgoing, ping).ok())
            co_return;
    }
}

}  // namespace node::agent
