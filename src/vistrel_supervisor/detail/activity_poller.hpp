#pragma once
// The activity poller: while the node runs it asks the companion service's activity feed, every
// few seconds, for what changed since its last answer and hands each answer to the console as
// "node:activity-snapshot". It takes no part in the device work gate. Failures reach the log once
// per distinct text, so a signed-out node does not fill the log every period.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json_value.hpp"
#include "run_context/app_handle.hpp"
#include "run_context/stop_signal.hpp"
#include "vistrel/options.hpp"

namespace node::vistrel_supervisor {

inline constexpr std::string_view reconciliation_prefix = "Vistrel activity reconciliation: ";

// The reply's "cursor" when it is a JSON integer from 0 to the largest unsigned 64-bit value,
// otherwise `previous`.
std::optional<std::uint64_t> next_cursor(const core::json::Value& reply,
                                         std::optional<std::uint64_t> previous);

// Polls `base_url` (the preferences' companion URL as loaded at node start) until the stop signal
// turns true (or its sender is gone); the wait between requests is the timings' activity period,
// cut short by the stop signal.
boost::asio::awaitable<void> reconcile_activity(run_context::App app,
                                                vistrel::VistrelOptions options,
                                                std::string base_url, run_context::StopSignal stop);

}  // namespace node::vistrel_supervisor
