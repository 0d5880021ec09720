/*
 * Turns states of the device work gate into the availability sent to the relay. `run_availability`
 * waits for a gate change, has its `AvailabilityReport` build the update, and queues it until
 * either the watch or the queue ends.
 */
#include "agent/detail/availability.hpp"

namespace node::agent {

std::string job_id_shown(const work_gate::WorkGateState& state) {
    // Owner "relay" with activity "job-7" gives "job-7"; owner "chat" with activity "x" gives
    // "local:chat:x".
    if (state.owner == "relay")
        return state.activity;
    return "local:" + state.owner + ":" + state.activity;
}

protocol::AgentAvailability hello_availability(const work_gate::WorkGateState& state) {
    if (state.busy)
        return {"busy", job_id_shown(state), state.owner};
    return {"online", std::nullopt, "node"};
}

protocol::to_relay::AvailabilityUpdate busy_update(const work_gate::WorkGateState& state) {
    return {"busy", job_id_shown(state), state.owner};
}

protocol::to_relay::AvailabilityUpdate AvailabilityReport::update_for(
    const work_gate::WorkGateState& state) {
    if (state.busy) {
        last_job_id_ = job_id_shown(state);
        last_source_ = state.owner;
        return {"busy", last_job_id_, last_source_};
    }
    // Going online still names the last busy job and its owner: after "job-7" from "relay" it
    // sends online, "job-7", "relay". Before any busy state the id stays unset.
    protocol::to_relay::AvailabilityUpdate update{"online", std::nullopt, last_source_};
    if (!last_job_id_.empty())
        update.current_job_id = last_job_id_;
    return update;
}

boost::asio::awaitable<void> run_availability(rt::WatchReceiver<work_gate::WorkGateState> watcher,
                                              run_context::OutgoingSender outgoing) {
    // Lives as long as this task, so a new run starts with no remembered job.
    AvailabilityReport report;
    for (;;) {
        if (!co_await watcher.changed())
            co_return;
        // The latest state, whatever happened since the wake: quick changes reach the relay as one.
        work_gate::WorkGateState state = watcher.get_and_mark_seen();
        if (!run_context::queue_message(outgoing, report.update_for(state)).ok())
            co_return;
    }
}

}  // namespace node::agent
