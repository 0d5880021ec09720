#pragma once
// The supervisor's wait between two passes. It ends at the first of: the duration has passed on
// the supervisor's clock; the stop signal has a version this receiver has not seen; the device
// work gate's state has a version the supervisor's subscription has not seen. Ending on a change
// marks that change as seen; besides, the supervisor's pass marks its own claim and release of the
// permit seen. So a change by anybody else that comes while the supervisor is busy cuts its next
// wait short, and its own executor run does not.

#include <boost/asio/awaitable.hpp>

#include "rt/clock.hpp"
#include "rt/watch.hpp"
#include "run_context/stop_signal.hpp"
#include "work_gate/device_work_gate.hpp"

namespace node::vistrel_supervisor {

enum class WaitEnd { elapsed, stop, gate };

boost::asio::awaitable<WaitEnd> wait_for_next_cycle(
    const rt::Clock& clock, rt::Clock::Duration duration, run_context::StopSignal& stop,
    rt::WatchReceiver<work_gate::WorkGateState>& gate);

}  // namespace node::vistrel_supervisor
