#pragma once
// Where the node's modules send console events. The desktop window implements it; tests record the
// events with a fake. No desktop headers belong here, so every module may include it.

#include <string>
#include <string_view>

namespace node::core {

class EventSink {
public:
    virtual ~EventSink() = default;

    // Sends one named event (such as "node:log") with its payload, which must be JSON text.
    // Callable from any thread; delivery to the page is asynchronous and an event nobody listens to
    // is dropped.
    virtual void emit(std::string_view name, std::string json_text) = 0;
};

}  // namespace node::core
