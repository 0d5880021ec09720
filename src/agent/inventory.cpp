#include "agent/detail/inventory.hpp"

#include "graph/probe.hpp"
#include "hardware/system_info.hpp"
#include "plugins/discovery.hpp"
#include "quorvane/inventory.hpp"
#include "rt/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace node::agent {

namespace {

namespace asio = boost::asio;

// The node runs at most one heavy job at a time (the work gate) and takes part in job leases.
constexpr std::uint32_t max_concurrent_jobs = 1;
constexpr std::uint32_t max_resolution = 2048;

asio::awaitable<protocol::AgentSystemInfo> system_info(const RelayApp& app) {
    if (app.probes.system_info)
        co_return co_await app.probes.system_info();
    // The operation is made in a statement of its own: g++ 12 destroys temporaries of a full
    // expression that holds a co_await (here the probe's default roots) twice.
    auto probe = hardware::collect_system_info(hardware::ProbeRoots{});
    co_return co_await std::move(probe);
}

asio::awaitable<std::optional<protocol::GraphWorkerCapabilities>> graph_worker(
    const RelayApp& app) {
    // The graph probe lists the asset cache on the blocking pool; a handle without one (a test
    // that does not care) gets a small pool of its own for the call.
    std::unique_ptr<rt::BlockingPool> own_pool;
    rt::BlockingPool* pool = app.pool;
    if (pool == nullptr) {
        own_pool = std::make_unique<rt::BlockingPool>(1);
        pool = own_pool.get();
    }
    graph::GraphContext ctx = graph_context(app, *pool);
    auto caps = co_await graph::probe(ctx);
    co_return caps;
}

template <typename T>
T take(std::exception_ptr failure, T value) {
    if (failure)
        std::rethrow_exception(failure);
    return value;
}

}  // namespace

asio::awaitable<Inventory> collect_inventory(const RelayApp& app, std::vector<std::string> models) {
    auto ex = co_await asio::this_coro::executor;
    // The probes are made in statements of their own (their by-value arguments must not be
    // temporaries of the co_await's full expression, which g++ 12 destroys twice); they then make
    // progress together inside this task's wait, and none is cancelled when another one finishes
    // first.
    auto models_probe = quorvane::capability_models(std::move(models), app.engine_env);
    auto plugins_probe = plugins::discover_plugins(app.plugin_options);
    auto runtime_probe = quorvane::runtime_inventory(app.engine_env);
    auto system_probe = system_info(app);
    auto graph_probe = graph_worker(app);
    auto asr_probe = quorvane::asr_streaming_capabilities(app.engine_env);
    auto [order, e_models, models_out, e_plugins, plugins_out, e_runtime, runtime_out, e_system,
          system_out, e_graph, graph_out, e_asr, asr_out] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, std::move(models_probe), asio::deferred),
            asio::co_spawn(ex, std::move(plugins_probe), asio::deferred),
            asio::co_spawn(ex, std::move(runtime_probe), asio::deferred),
            asio::co_spawn(ex, std::move(system_probe), asio::deferred),
            asio::co_spawn(ex, std::move(graph_probe), asio::deferred),
            asio::co_spawn(ex, std::move(asr_probe), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::deferred);
    (void)order;

    Inventory inventory;
    inventory.capabilities.models = take(e_models, std::move(models_out));
    inventory.capabilities.max_resolution = max_resolution;
    inventory.capabilities.controlnet = false;
    inventory.capabilities.lora = false;
    inventory.capabilities.img2img = true;
    inventory.capabilities.plugins = take(e_plugins, std::move(plugins_out));
    inventory.capabilities.graph_worker = take(e_graph, std::move(graph_out));
    inventory.capabilities.asr_streaming = take(e_asr, std::move(asr_out));
    inventory.system = take(e_system, std::move(system_out));
    inventory.runtime = quorvane::agent_runtime_info(take(e_runtime, std::move(runtime_out)));
    inventory.capacity.max_concurrent_jobs = max_concurrent_jobs;
    inventory.capacity.lease_protocol = true;
    co_return inventory;
}

}  // namespace node::agent
