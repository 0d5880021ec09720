#include "shell/detail/node_state.hpp"

#include <utility>

namespace node::shell {

bool NodeState::running() const {
    std::lock_guard lock(running_mutex_);
    return running_;
}

void NodeState::set_running(bool value) {
    std::lock_guard lock(running_mutex_);
    running_ = value;
}

void NodeState::put_stop_signal(rt::WatchSender<bool> sender) {
    std::optional<rt::WatchSender<bool>> older;
    {
        std::lock_guard lock(stop_mutex_);
        older = std::exchange(stop_signal_, std::move(sender));
    }
    // `older` is dropped here, outside the lock: closing it wakes the old run's waiters.
}

std::optional<rt::WatchSender<bool>> NodeState::take_stop_signal() {
    std::lock_guard lock(stop_mutex_);
    // A plain move would leave the optional engaged, and has_stop_signal() would go on answering
    // true.
    return std::exchange(stop_signal_, std::nullopt);
}

bool NodeState::has_stop_signal() const {
    std::lock_guard lock(stop_mutex_);
    return stop_signal_.has_value();
}

}  // namespace node::shell
