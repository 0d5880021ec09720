#include "shell/detail/console_events.hpp"

#include "core/json_reader.hpp"

#include <algorithm>
#include <array>

namespace node::shell {

namespace {

constexpr std::array<std::string_view, 4> whole_state_events = {
    "node:status", "node:vistrel-status", "node:vistrel-runtime", gate_event};

bool asks_for_sign_in(std::string_view json_text) {
    const auto payload = core::json::parse_value(json_text);
    // Text that does not parse, a missing key and a value that is not a bool all count as no
    // request, so such a status still holds whole state.
    if (!payload)
        return false;
    const core::json::Value* flag = payload->find("authRequired");
    return flag != nullptr && flag->is_bool() && flag->as_bool();
}

}  // namespace

bool is_whole_state_event(std::string_view name, std::string_view json_text) {
    if (std::find(whole_state_events.begin(), whole_state_events.end(), name) ==
        whole_state_events.end())
        return false;
    return name != "node:status" || !asks_for_sign_in(json_text);
}

boost::asio::awaitable<void> report_gate(std::shared_ptr<const Shell> shell) {
    rt::WatchReceiver<work_gate::WorkGateState> watch = shell->state->gate.subscribe();
    bool told_draining = false;
    do {
        // The gate changes with every claim and release of its permit; only the drain is news.
        const bool draining = !watch.get_and_mark_seen().accepting;
        if (draining != told_draining) {
            emit(*shell, gate_event, core::json::Object{{"draining", draining}});
            told_draining = draining;
        }
    } while (co_await watch.changed());
}

}  // namespace node::shell
