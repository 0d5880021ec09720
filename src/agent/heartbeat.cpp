#include "agent/heartbeat.hpp"

#include "rt/time.hpp"

#include <chrono>

namespace node::agent {

std::uint64_t wall_clock_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

namespace {

boost::asio::awaitable<protocol::AgentTelemetry> sample(const AppHandle& app) {
    if (app.probes.telemetry)
        co_return co_await app.probes.telemetry();
    co_return protocol::AgentTelemetry{};
}

}  // namespace

boost::asio::awaitable<void> run_heartbeat(App app, OutgoingSender outgoing) {
    const auto period = app->timings.heartbeat_period;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t tick = 0;; ++tick) {
        co_await rt::sleep_until(start + period * tick);
        protocol::to_relay::Ping ping;
        ping.timestamp_ms = wall_clock_ms();
        ping.telemetry = co_await sample(*app);
        if (!queue_message(outgoing, ping).ok())
            co_return;
    }
}

}  // namespace node::agent
