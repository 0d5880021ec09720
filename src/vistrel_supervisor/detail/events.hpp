#pragma once
// The console events of the companion executor supervisor: its status after every decision
// ("node:vistrel-status") and its log lines ("node:log"). Delivery failures are ignored.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "run_context/app_handle.hpp"
#include "vistrel_supervisor/supervisor_state.hpp"

namespace node::vistrel_supervisor {

inline constexpr std::string_view status_event = "node:vistrel-status";
inline constexpr std::string_view log_event = "node:log";
inline constexpr std::string_view activity_event = "node:activity";
inline constexpr std::string_view snapshot_event = "node:activity-snapshot";

// The payload of "node:vistrel-status", keys in this order.
struct SupervisorStatus {
    bool running = false;
    std::string phase;
    std::string message;
    std::uint64_t pairedProjects = 0;

    friend bool operator==(const SupervisorStatus&, const SupervisorStatus&) = default;
};

NODE_JSON_RECORD(SupervisorStatus, "struct SupervisorStatus",
                 required("running", &SupervisorStatus::running),
                 required("phase", &SupervisorStatus::phase),
                 required("message", &SupervisorStatus::message),
                 required("pairedProjects", &SupervisorStatus::pairedProjects));

// Sends the status with the state's current `running` flag.
void emit_status(const run_context::AppHandle& app, const VistrelSupervisorState& state,
                 std::string_view phase, std::string_view message, std::uint64_t paired);

// Sends {"level", "message"}.
void emit_log(const run_context::AppHandle& app, std::string_view level, std::string_view message);

}  // namespace node::vistrel_supervisor
