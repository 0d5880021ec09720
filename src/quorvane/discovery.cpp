/*
 * Gathers both model lists with awaits run in sequence, because the capability step consumes
 * list_models' result; env is moved into none of them.
 */
#include "quorvane/discovery.hpp"

#include "quorvane/inventory.hpp"

#include <utility>

namespace node::quorvane {

boost::asio::awaitable<ModelDiscovery> discover_models(EngineEnvironment env) {
    ModelDiscovery discovery;
    discovery.installedModels = co_await installed_models(env);
    auto reported = co_await list_models(env);
    discovery.capabilityModels = co_await capability_models_from(std::move(reported), env);
    co_return discovery;
}

}  // namespace node::quorvane
