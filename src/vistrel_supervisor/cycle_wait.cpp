#include "vistrel_supervisor/detail/cycle_wait.hpp"

#include "rt/notify.hpp"
#include "rt/select.hpp"

namespace node::vistrel_supervisor {

namespace asio = boost::asio;

namespace {

// A wait that only ends by cancellation: it stands in for a source whose sender is gone, which
// would otherwise be ready at every call and turn the wait into a spin.
asio::awaitable<void> never() {
    rt::Notify nothing;
    co_await nothing.wait();
}

template <typename T>
asio::awaitable<void> change_of(rt::WatchReceiver<T>& watch) {
    if (!watch.has_changed() && !watch.sender_alive())
        return never();
    return watch.unseen();
}

}  // namespace

asio::awaitable<WaitEnd> wait_for_next_cycle(const rt::Clock& clock, rt::Clock::Duration duration,
                                             run_context::StopSignal& stop,
                                             rt::WatchReceiver<work_gate::WorkGateState>& gate) {
    const std::size_t first =
        co_await rt::wait_any(clock.sleep(duration), change_of(stop), change_of(gate));
    switch (first) {
        case 1:
            stop.get_and_mark_seen();
            co_return WaitEnd::stop;
        case 2:
            gate.get_and_mark_seen();
            co_return WaitEnd::gate;
        default:
            co_return WaitEnd::elapsed;
    }
}

}  // namespace node::vistrel_supervisor
