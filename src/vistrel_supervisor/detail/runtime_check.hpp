#pragma once
// The supervisor's runtime check: `ensure_runtime` raced against the stop signal. A check can
// take long (a release download, a stalled service) and is no executor run, so a stop ends it.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "run_context/app_handle.hpp"
#include "run_context/stop_signal.hpp"
#include "vistrel/installer.hpp"
#include "vistrel/options.hpp"

namespace node::vistrel_supervisor {

// The check's outcome; none when the stop signal changed first (the check is then abandoned).
boost::asio::awaitable<std::optional<core::Result<vistrel::ExecutorRuntime>>> check_runtime(
    const run_context::AppHandle& app, const vistrel::VistrelOptions& options, std::string base_url,
    run_context::StopSignal& stop);

}  // namespace node::vistrel_supervisor
