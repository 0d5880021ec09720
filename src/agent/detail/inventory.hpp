#pragma once
// The node's self-description for the relay: sent in the hello of every connection and in every
// answer to an "inventory_request". Six probes of the machine and the engine run together and the
// collection waits for all of them; nothing is cached, every call probes afresh.

#include "agent/relay_app.hpp"
#include "protocol/node_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace node::agent {

struct Inventory {
    protocol::AgentCapabilities capabilities;
    protocol::AgentSystemInfo system;
    protocol::AgentRuntimeInfo runtime;
    protocol::AgentCapacity capacity;
};

// Collects the four records for the configured model ids. Cannot fail: each probe reports what it
// cannot find as an absent or empty value.
boost::asio::awaitable<Inventory> collect_inventory(const RelayApp& app,
                                                    std::vector<std::string> models);

}  // namespace node::agent
