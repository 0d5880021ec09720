#include "work_gate/device_work_gate.hpp"

#include <utility>

namespace node::work_gate {

namespace {

constexpr const char* kNodeControl = "node-control";
constexpr const char* kDraining = "draining";

void set_drained_idle(WorkGateState& state) {
    state.owner = kNodeControl;
    state.activity = kDraining;
    state.busy = true;
    state.accepting = false;
}

}  // namespace

namespace detail {

// What every copy of the gate and every permit share. The watched value's sender lives here, so
// any copy may update it; its mutex is the state's one lock, and each update under it is one new
// version that wakes all watchers.
struct GateShared {
    rt::FairSemaphore permit{1};
    rt::WatchSender<WorkGateState> state{WorkGateState{}};
};

}  // namespace detail

WorkPermit::WorkPermit(std::shared_ptr<detail::GateShared> gate, rt::SemaphorePermit permit,
                       std::uint64_t claim_version)
    : gate_(std::move(gate)), permit_(std::move(permit)), claim_version_(claim_version) {}

WorkPermit::WorkPermit(WorkPermit&& other) noexcept
    : gate_(std::move(other.gate_)),
      permit_(std::move(other.permit_)),
      claim_version_(other.claim_version_) {}

WorkPermit& WorkPermit::operator=(WorkPermit&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        permit_ = std::move(other.permit_);
        claim_version_ = other.claim_version_;
    }
    return *this;
}

WorkPermit::~WorkPermit() {
    release();
}

std::optional<std::uint64_t> WorkPermit::release() {
    if (!gate_)
        return std::nullopt;
    auto gate = std::move(gate_);
    gate_.reset();
    // The fall-back state is recorded before the permit moves on, so the next holder's words
    // always come after it; a watcher may therefore see a brief idle or drained state in between.
    const auto version = gate->state.modify([](WorkGateState& state) {
        if (state.accepting) {
            state = WorkGateState{};
        } else {
            set_drained_idle(state);
        }
        return true;
    });
    permit_.release();
    return version;
}

DeviceWorkGate::DeviceWorkGate() : shared_(std::make_shared<detail::GateShared>()) {}

boost::asio::awaitable<WorkPermit> DeviceWorkGate::acquire(std::string owner,
                                                           std::string activity) const {
    auto shared = shared_;
    // A drained gate still hands out its permit: draining refuses no waiting work.
    auto permit = co_await shared->permit.acquire();
    const auto version = shared->state.modify([&](WorkGateState& state) {
        state.owner = std::move(owner);
        state.activity = std::move(activity);
        state.busy = true;
        return true;
    });
    co_return WorkPermit(std::move(shared), std::move(permit), *version);
}

std::optional<WorkPermit> DeviceWorkGate::try_acquire(const std::string& owner,
                                                      const std::string& activity) const {
    if (!is_accepting())
        return std::nullopt;
    auto permit = shared_->permit.try_acquire();
    if (!permit)
        return std::nullopt;
    // A drain may have come in since the first check; the check and the update share one hold of
    // the lock so that such a drain is never undone.
    const auto version = shared_->state.modify([&](WorkGateState& state) {
        if (!state.accepting)
            return false;
        state = WorkGateState{owner, activity, true, true};
        return true;
    });
    // Not admitted: the bare permit goes straight back, with no state update and no wake-up.
    if (!version)
        return std::nullopt;
    return WorkPermit(shared_, std::move(*permit), *version);
}

void DeviceWorkGate::begin_drain() const {
    shared_->state.modify([](WorkGateState& state) {
        if (state.busy) {
            state.accepting = false;
        } else {
            set_drained_idle(state);
        }
        return true;
    });
}

void DeviceWorkGate::resume() const {
    shared_->state.modify([](WorkGateState& state) {
        state.accepting = true;
        // "node-control" is the drained-and-idle state or a stop still holding the permit; both
        // mean nobody is working, so the node reports itself idle again.
        if (state.owner == kNodeControl) {
            state.owner.clear();
            state.activity.clear();
            state.busy = false;
        }
        return true;
    });
}

bool DeviceWorkGate::is_accepting() const {
    return shared_->state.get().accepting;
}

WorkGateState DeviceWorkGate::current() const {
    return shared_->state.get();
}

rt::WatchReceiver<WorkGateState> DeviceWorkGate::subscribe() const {
    return shared_->state.subscribe();
}

}  // namespace node::work_gate
