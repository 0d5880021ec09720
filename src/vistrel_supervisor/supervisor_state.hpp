#pragma once
// The companion executor supervisor's shared state: the diagnostics list the console shows, the
// launch counter that numbers executor runs, and the flags that the supervisor and two console
// commands exchange. The shell makes one at start-up and keeps it until the process exits, so it
// outlives every node run: a pause after a failure survives a node stop and start, and run numbers
// keep counting.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace node::vistrel_supervisor {

// The most lines the diagnostics list holds, and how many of the oldest go when it is full.
inline constexpr std::size_t diagnostics_limit = 120;
inline constexpr std::size_t diagnostics_trim = 20;

struct VistrelSupervisorInner {
    // Failure texts exactly as produced, oldest first.
    std::mutex diagnostics_mutex;
    std::vector<std::string> diagnostics;
    // Executor run attempts since the application started; never reset.
    std::atomic<std::size_t> launch_counter{0};
    // True while a supervisor runs.
    std::atomic<bool> running{false};
    // Set after a failed executor run; cleared only by the console's restart.
    std::atomic<bool> paused_after_failure{false};
    // Set by the console's restart; taken by the supervisor's next pass.
    std::atomic<bool> restart_requested{false};
};

// A handle on the one inner state; copies share it.
class VistrelSupervisorState {
public:
    VistrelSupervisorState() : inner_(std::make_shared<VistrelSupervisorInner>()) {}

    // A copy of the list, oldest first.
    std::vector<std::string> diagnostics() const;
    // Appends one line; a full list first loses its 20 oldest lines.
    void push_diagnostic(std::string line) const;
    // What the console's restart does: clears the pause, then asks the next pass to check the
    // executor again and to skip the pause test once.
    void request_restart() const;

    VistrelSupervisorInner& inner() const { return *inner_; }

private:
    std::shared_ptr<VistrelSupervisorInner> inner_;
};

}  // namespace node::vistrel_supervisor
