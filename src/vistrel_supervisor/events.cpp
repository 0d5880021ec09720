#include "vistrel_supervisor/detail/events.hpp"

#include "core/json.hpp"

namespace node::vistrel_supervisor {

void emit_status(const run_context::AppHandle& app, const VistrelSupervisorState& state,
                 std::string_view phase, std::string_view message, std::uint64_t paired) {
    if (!app.events)
        return;
    SupervisorStatus status{state.inner().running.load(), std::string(phase), std::string(message),
                            paired};
    run_context::emit_text(app.events.get(), status_event, core::json::to_text(status));
}

void emit_log(const run_context::AppHandle& app, std::string_view level, std::string_view message) {
    run_context::emit(
        app, log_event,
        core::json::Object{{"level", std::string(level)}, {"message", std::string(message)}});
}

}  // namespace node::vistrel_supervisor
