#pragma once
// A console event sink that records every event, in order, from any thread, and lets a test wait
// for one.

#include "core/event_sink.hpp"
#include "core/json_value.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace node::testing {

struct Event {
    std::string name;
    // The JSON text as it was sent.
    std::string payload;
    // The payload read back generically (not with the node's own writer); null when it is no JSON.
    core::json::Value value() const;
    friend bool operator==(const Event&, const Event&) = default;
};

class RecordingSink : public core::EventSink {
public:
    void emit(std::string_view name, std::string json_text) override;

    std::vector<Event> events() const;
    // "name payload" per event, in order, for compact expectations.
    std::vector<std::string> lines() const;
    // The payloads of the events called `name`, in order.
    std::vector<std::string> named(std::string_view name) const;
    void clear();

    // Waits until `done` holds for the events recorded so far; it is asked again after each new
    // event, with the sink's lock held (so it must not call the sink).
    bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until an event with this name and payload has arrived.
    bool wait_for(const Event& event, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until that event has arrived `count` times.
    bool wait_count(const Event& event, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace node::testing
