#include "agent/relay_app.hpp"

#include "core/json_writer.hpp"

namespace node::agent {

RelayOptions RelayOptions::from_process() {
    RelayOptions options;
    options.engine_env = quorvane::EngineEnvironment::from_process();
    options.graph_env = graph::Environment::from_process();
    options.plugin_options = plugins::PluginOptions::from_process();
    return options;
}

graph::GraphContext graph_context(const RelayApp& app, rt::BlockingPool& pool) {
    graph::GraphContext ctx{pool};
    ctx.env = app.graph_env;
    ctx.engine_env = app.engine_env;
    ctx.timings = app.timings;
    ctx.extra_ca_pem = app.extra_ca_pem;
    ctx.child_env = app.graph_child_env;
    ctx.warn = [sink = app.events](const std::string& message) {
        run_context::emit_text(
            sink.get(), "node:log",
            core::json::to_text(core::json::Object{{"level", "warn"}, {"message", message}}));
    };
    return ctx;
}

}  // namespace node::agent
