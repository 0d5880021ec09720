#pragma once
// What every text message's dispatch receives from its relay connection. The connection makes one
// per connection; each message task gets its own copy (the handles inside are shared), and the read
// loop's own dispatches of the live control messages use the connection's.

#include "agent/detail/cancel_map.hpp"
#include "agent/relay_app.hpp"
#include "run_context/live_sessions.hpp"
#include "run_context/outgoing.hpp"
#include "work_gate/device_work_gate.hpp"

#include <memory>
#include <string>
#include <vector>

namespace node::agent {

struct ConnectionContext {
    // The relay handle, for console events and everything the request kinds take from the
    // process.
    App app;
    // A sender of the connection's outgoing queue.
    run_context::OutgoingSender outgoing;
    // Graph runs by job_id and model plans by plan_id, each with the sender of its cancel flag.
    SharedCancelMap graph_cancels;
    SharedCancelMap plan_cancels;
    // The configured model ids of the node run.
    std::vector<std::string> models;
    // A clone of the device work gate.
    work_gate::DeviceWorkGate work_gate;
    // The connection's live transcription registry.
    std::shared_ptr<run_context::LiveSessionRegistry> live_sessions;
};

}  // namespace node::agent
