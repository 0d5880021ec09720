#pragma once
// The console's model scan (`discover_models`): the installed model ids, and the capability model
// ids with the probe words. It never fails; a missing engine gives two empty lists. The shell
// writes the reply with json::to_text, keys "installedModels" then "capabilityModels".

#include "quorvane/detail/inventory_records.hpp"
#include "quorvane/engine_environment.hpp"

#include <boost/asio/awaitable.hpp>

namespace node::quorvane {

boost::asio::awaitable<ModelDiscovery> discover_models(
    EngineEnvironment env = EngineEnvironment::from_process());

}  // namespace node::quorvane
