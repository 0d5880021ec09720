#pragma once
// The stop signal of a node run, which the relay session and the companion supervisor both watch.

#include "rt/watch.hpp"

namespace node::run_context {

// The stop signal of a node run: false at the start, set to true once by node stop.
using StopSignal = rt::WatchReceiver<bool>;

}  // namespace node::run_context
