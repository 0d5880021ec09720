#pragma once
// The state of a node run, shared by the console commands, node start and stop, the node runner and
// the window's close rule. The close rule reads it on the window's thread while the runner writes
// it on the runtime, so each field sits behind a short lock of its own that is never held across a
// wait.

#include "rt/watch.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace node::shell {

class NodeState {
public:
    NodeState() = default;
    NodeState(const NodeState&) = delete;
    NodeState& operator=(const NodeState&) = delete;

    // True from a successful start until the node runner has finished.
    bool running() const;
    void set_running(bool value);

    // Puts the stop signal of a new run in place; an older sender still there is dropped, which
    // closes that older signal.
    void put_stop_signal(rt::WatchSender<bool> sender);
    // Takes the current sender out and leaves the slot empty; none when there was none.
    std::optional<rt::WatchSender<bool>> take_stop_signal();
    bool has_stop_signal() const;

    // Held by a start from its check of `running` to resuming the gate, so that two starts racing
    // each other (the console's and the launch-at-login one) cannot both start a runner, and a
    // stop's note and drain come wholly before or wholly after a start's run is created.
    std::mutex& start_lock() { return start_mutex_; }

    // The stops asked for since launch. A start takes the count when it begins and creates no run
    // when a stop has come since.
    std::uint64_t stops() const { return stops_.load(); }
    void note_stop() { ++stops_; }

private:
    mutable std::mutex stop_mutex_;
    std::optional<rt::WatchSender<bool>> stop_signal_;
    mutable std::mutex running_mutex_;
    bool running_ = false;
    std::mutex start_mutex_;
    std::atomic<std::uint64_t> stops_{0};
};

}  // namespace node::shell
