#pragma once
// What the relay is told about the work gate: the availability in the hello, and the
// "availability_update" the availability task sends on every change of the gate.

#include "protocol/agent_message.hpp"
#include "protocol/node_records.hpp"
#include "rt/watch.hpp"
#include "run_context/outgoing.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace node::agent {

// The job id shown for a gate state: a relay holder's activity as it stands (a request id, a live
// session id, "model-plan:" and a plan id); any other holder as "local:", owner, ":" and activity.
std::string job_id_shown(const work_gate::WorkGateState& state);

// The hello's availability: "busy" with the holder while the gate is busy, else "online" from
// "node".
protocol::AgentAvailability hello_availability(const work_gate::WorkGateState& state);

// The "availability_update" for a gate that is busy at connect time.
protocol::to_relay::AvailabilityUpdate busy_update(const work_gate::WorkGateState& state);

// The availability task's memory of one connection: the last holder it reported, repeated when the
// gate comes free so the relay learns which job ended.
class AvailabilityReport {
public:
    protocol::to_relay::AvailabilityUpdate update_for(const work_gate::WorkGateState& state);

private:
    std::string last_job_id_;
    std::string last_source_;
};

// Sends one update for every change the watcher sees (quick changes may merge into the latest
// state); ends when the gate is gone or the queue is closed.
boost::asio::awaitable<void> run_availability(rt::WatchReceiver<work_gate::WorkGateState> watcher,
                                              run_context::OutgoingSender outgoing);

}  // namespace node::agent
