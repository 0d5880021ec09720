#include "vistrel_supervisor/supervisor_state.hpp"

#include <iterator>

namespace node::vistrel_supervisor {

std::vector<std::string> VistrelSupervisorState::diagnostics() const {
    std::lock_guard lock(inner_->diagnostics_mutex);
    return inner_->diagnostics;
}

void VistrelSupervisorState::push_diagnostic(std::string line) const {
    std::lock_guard lock(inner_->diagnostics_mutex);
    auto& list = inner_->diagnostics;
    if (list.size() >= diagnostics_limit)
        list.erase(list.begin(), std::next(list.begin(), diagnostics_trim));
    list.push_back(std::move(line));
}

void VistrelSupervisorState::request_restart() const {
    // The pause goes first: a pass that takes the request then never finds the old pause.
    inner_->paused_after_failure.store(false);
    inner_->restart_requested.store(true);
}

}  // namespace node::vistrel_supervisor
