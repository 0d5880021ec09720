/*
 * Appends emitted events to one mutex-guarded list and wakes the waiting threads, while readers
 * work on copies of that list. Both waits for a given event go through wait_until, which tests the
 * live list under the lock.
 */
#include "support/recording_sink.hpp"

#include "core/json_reader.hpp"

#include <algorithm>
#include <utility>

namespace node::testing {

core::json::Value Event::value() const {
    auto parsed = core::json::parse_value(payload);
    return parsed ? std::move(parsed).value() : core::json::Value();
}

void RecordingSink::emit(std::string_view name, std::string json_text) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(json_text)});
    changed_.notify_all();
}

std::vector<Event> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingSink::lines() const {
    std::vector<std::string> out;
    // events() returns a copy, so the loop runs without the lock and an emit meanwhile does not
    // disturb it.
    for (const Event& e : events())
        out.push_back(e.name + " " + e.payload);
    return out;
}

std::vector<std::string> RecordingSink::named(std::string_view name) const {
    std::vector<std::string> out;
    for (const Event& e : events())
        if (e.name == name)
            out.push_back(e.payload);
    return out;
}

void RecordingSink::clear() {
    std::lock_guard lock(mutex_);
    // Later waits see only what arrives after this; with one match before and one after, a wait
    // for two keeps waiting.
    events_.clear();
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an event recorded earlier counts at once; at the
    // limit its last answer is returned.
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

bool RecordingSink::wait_for(const Event& event, std::chrono::milliseconds limit) {
    return wait_until(
        [&](const std::vector<Event>& events) {
            // Payloads compare as exact text: {"n": 1} does not match {"n":1}.
            return std::find(events.begin(), events.end(), event) != events.end();
        },
        limit);
}

bool RecordingSink::wait_count(const Event& event, std::size_t count,
                               std::chrono::milliseconds limit) {
    return wait_until(
        [&](const std::vector<Event>& events) {
            // Extra arrivals still satisfy this, and a count of 0 holds immediately.
            return static_cast<std::size_t>(std::count(events.begin(), events.end(), event)) >=
                   count;
        },
        limit);
}

}  // namespace node::testing
