#include "run_context/app_handle.hpp"

#include "core/json_writer.hpp"

namespace node::run_context {

AppHandle AppHandle::from_process() {
    AppHandle app;
    app.dirs = config::AppDirs::from_process();
    app.engine_env = quorvane::EngineEnvironment::from_process();
    app.graph_env = graph::Environment::from_process();
    app.plugin_options = plugins::PluginOptions::from_process();
    return app;
}

namespace {

void emit_to(core::EventSink* sink, std::string_view name, const core::json::Value& payload) {
    if (sink == nullptr)
        return;
    // A sink that fails must not take the caller down with it: console events are best effort.
    try {
        sink->emit(name, core::json::to_text(payload));
    } catch (...) {
    }
}

}  // namespace

void emit(const AppHandle& app, std::string_view name, const core::json::Value& payload) {
    emit_to(app.events.get(), name, payload);
}

graph::GraphContext graph_context(const AppHandle& app, rt::BlockingPool& pool) {
    graph::GraphContext ctx{pool};
    ctx.env = app.graph_env;
    ctx.engine_env = app.engine_env;
    ctx.timings = app.timings;
    ctx.extra_ca_pem = app.extra_ca_pem;
    ctx.child_env = app.graph_child_env;
    ctx.warn = [sink = app.events](const std::string& message) {
        emit_to(sink.get(), "node:log",
                core::json::Object{{"level", "warn"}, {"message", message}});
    };
    return ctx;
}

}  // namespace node::run_context
