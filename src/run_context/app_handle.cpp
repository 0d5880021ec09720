#include "run_context/app_handle.hpp"

#include "core/json_writer.hpp"

#include <utility>

namespace node::run_context {

void emit(const AppHandle& app, std::string_view name, const core::json::Value& payload) {
    if (app.events)
        emit_text(app.events.get(), name, core::json::to_text(payload));
}

void emit_text(core::EventSink* sink, std::string_view name, std::string payload) {
    if (sink == nullptr)
        return;
    // A sink that fails must not take the caller down with it: console events are best effort.
    try {
        sink->emit(name, std::move(payload));
    } catch (...) {
    }
}

}  // namespace node::run_context
