#pragma once
// The application handle: the one value below the shell that carries what every part of a node run
// takes from the process it runs in, and nothing that only some of them use. The shell's own handle
// is built on it; the relay side adds its relay options and the companion supervisor its service
// options beside it. Tests build it from temporary folders, a recording event sink and shortened
// waits, so no test touches the user's configuration or the display.
//
// Every console event of a node run goes out through `emit`.

#include "config/paths.hpp"
#include "core/event_sink.hpp"
#include "core/json_value.hpp"
#include "rt/clock.hpp"
#include "rt/timings.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace node::rt {
class BlockingPool;
}

namespace node::run_context {

struct AppHandle {
    // Where console events go; none drops them (as an undeliverable event is dropped anyway).
    std::shared_ptr<core::EventSink> events;
    // The configuration folder and the files in it.
    config::AppDirs dirs = config::AppDirs::unknown();
    // Blocking file work; it must outlive every task that uses this handle. None runs such work
    // on the calling task.
    rt::BlockingPool* pool = nullptr;
    // Every wait of the node (reconnect, heartbeat, the companion service's requests, ...); tests
    // shorten them.
    rt::Timings timings;
    // The clock that judges a saved sign-in and times the companion supervisor's checks.
    const rt::Clock* clock = &rt::system_clock();
};

// Shared by a node run and every task it starts; read only once built.
using App = std::shared_ptr<const AppHandle>;

// Sends one console event with `payload` (written compact; a generic object writes its members in
// sorted key order). Nothing happens without an event sink, and a failure to deliver it (a sink
// that throws included) is ignored.
void emit(const AppHandle& app, std::string_view name, const core::json::Value& payload);

// The same for a payload already written as compact JSON, to `sink` (which may be none).
void emit_text(core::EventSink* sink, std::string_view name, std::string payload);

}  // namespace node::run_context
