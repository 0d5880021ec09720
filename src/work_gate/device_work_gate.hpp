#pragma once
// The device work gate: the one permit for heavy work on this machine, shared by relay requests,
// graph runs, model plans, live transcription, Vistrel executor runs and the node's own drain and
// stop. Besides the permit it publishes, as a watched value, who holds it and whether new work is
// admitted. Draining refuses no waiting work: it changes what the node reports, what live sessions
// and the Vistrel supervisor may start, and what the gate falls back to when the permit comes free.
//
// Every operation is callable from any thread, the GTK main thread included. The synchronous ones
// take only the watched value's short mutex, and none of them runs a waiting task inline: waiters
// and watchers resume on their own executors.

#include "rt/fair_semaphore.hpp"
#include "rt/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace node::work_gate {

// Who holds the permit and whether new work is admitted; a plain value, copied out on reads.
struct WorkGateState {
    // "relay", "vistrel" or "node-control"; empty when idle.
    std::string owner;
    // What the holder does: a request id, "model-plan:<id>", "vistrel-cycle-<n>", "draining",
    // "stop-after-current"; empty when idle.
    std::string activity;
    // True while a holder is recorded or while the gate is drained and idle.
    bool busy = false;
    // False while the gate is drained.
    bool accepting = true;

    bool operator==(const WorkGateState&) const = default;
};

namespace detail {
struct GateShared;
}

// A holder of the gate's permit. Move it into the task that does the work; it is released when
// that task drops it (end of scope, failure and cancellation alike) or on `release`, exactly once.
// Releasing first records the fall-back state, then hands the permit to the next waiter.
class WorkPermit {
public:
    WorkPermit(WorkPermit&& other) noexcept;
    WorkPermit& operator=(WorkPermit&& other) noexcept;
    WorkPermit(const WorkPermit&) = delete;
    WorkPermit& operator=(const WorkPermit&) = delete;
    ~WorkPermit();

    // False once released or moved from.
    bool held() const { return gate_ != nullptr; }
    // Releases the permit; returns the state version that the release recorded, or none when the
    // permit was already released.
    std::optional<std::uint64_t> release();

    // The state version that taking this permit recorded. A holder that also watches the gate
    // passes over its own claim and release by these versions, so that only changes made by
    // others wake it.
    std::uint64_t claim_version() const { return claim_version_; }

private:
    friend class DeviceWorkGate;
    WorkPermit(std::shared_ptr<detail::GateShared> gate, rt::SemaphorePermit permit,
               std::uint64_t claim_version);

    std::shared_ptr<detail::GateShared> gate_;
    rt::SemaphorePermit permit_;
    std::uint64_t claim_version_ = 0;
};

// Cheap to copy; every copy shares the same permit and the same state. The shell makes one at
// start-up and hands copies to everybody else.
class DeviceWorkGate {
public:
    // A new gate: idle and accepting, its one permit free.
    DeviceWorkGate();

    // Waits for the permit in the order of arrival (also on a drained gate), then records `owner`
    // and `activity` as the holder. Cannot fail; cancellation of the waiting task ends the wait
    // without losing the permit.
    boost::asio::awaitable<WorkPermit> acquire(std::string owner, std::string activity) const;
    // The permit at once, or none when the gate is drained, the permit is held or others already
    // wait for it.
    std::optional<WorkPermit> try_acquire(const std::string& owner,
                                          const std::string& activity) const;

    // Stops admitting new live work; an idle gate then reports "node-control"/"draining". Wakes
    // the watchers also when the gate was already drained.
    void begin_drain() const;
    // Admits work again; a "node-control" holder recorded in the state is cleared to idle, other
    // holders stay. Wakes the watchers also when nothing changed.
    void resume() const;

    bool is_accepting() const;
    WorkGateState current() const;
    // A watcher that has seen the current state and wakes at the next update.
    rt::WatchReceiver<WorkGateState> subscribe() const;

private:
    std::shared_ptr<detail::GateShared> shared_;
};

}  // namespace node::work_gate
