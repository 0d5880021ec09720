#pragma once
// One model pull, raced against the plan's cancel flag.
//
// A cancelled pull is killed (SIGKILL, no grace period) and reaped before `run_pull` returns: a
// pull left running would go on downloading and writing while the device work gate already lets
// the next heavy job start.

#include "core/error.hpp"
#include "quorvane/engine_environment.hpp"
#include "quorvane/locator.hpp"
#include "rt/cancel_flag.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace node::model_plan {

// "model" "pull" id "--quiet", and "--accept-model-license" only when licences are accepted.
std::vector<std::string> pull_args(const std::string& model_id, bool accept_model_licenses);
// "model" "pull" id "--preflight" "--json".
std::vector<std::string> preflight_args(const std::string& model_id);

// Returns once the flag reads true. A flag whose sending side is gone without having been set
// never cancels: the wait then lasts until it loses a race.
boost::asio::awaitable<void> wait_for_cancel(const rt::CancelReceiver& cancel);

// Resolves the engine anew and runs the pull with both outputs collected. The finished pull's
// status and output (a non-zero status is no failure here), or: "failed to start quor.vane model
// pull" (the operating system's error beneath it), the error of waiting for it, or "model plan
// cancelled" once the flag turned true first.
boost::asio::awaitable<core::Result<quorvane::EngineOutput>> run_pull(
    std::string model_id, bool accept_model_licenses, rt::CancelReceiver cancel,
    quorvane::EngineEnvironment env = quorvane::EngineEnvironment::from_process());

}  // namespace node::model_plan
