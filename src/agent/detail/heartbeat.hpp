#pragma once
// The heartbeat of one relay connection: a "ping" with the time and a fresh telemetry sample at
// once, then every heartbeat period. Ticks are due at the start plus whole periods; when a sample
// took longer than a period, the missed ticks fire at once, one after another, until the schedule
// has caught up (none is skipped, the schedule is not moved).

#include "agent/relay_app.hpp"
#include "run_context/outgoing.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace node::agent {

// Milliseconds since the Unix epoch by the wall clock; 0 when it reads earlier than the epoch.
std::uint64_t wall_clock_ms();

// Runs until the queue is closed (or the connection aborts it).
boost::asio::awaitable<void> run_heartbeat(App app, run_context::OutgoingSender outgoing);

}  // namespace node::agent
