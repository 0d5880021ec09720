#pragma once
// Events kept back from a page that nobody can see. While the window is hidden, waking the page's
// web process for every event costs processor time for nothing: a status that is emitted again and
// again unchanged, say, only needs to arrive once, when the window comes back. So events wait
// here, and an event that states the whole of something (a status) takes the place of the one of
// its name that waits already, while every other event keeps its place in order. The delivered
// events are thus a subsequence of the emitted ones, and the page ends up where it would have been.
// No GTK here: the window layer decides when to hold and when to hand the events over.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace node::ui {

struct HeldEvent {
    std::string name;
    std::string json_text;
    // The payload is the whole of a state: a later event of the same name makes this one moot.
    bool whole_state = false;
    // When the node emitted it, in milliseconds since the Unix epoch. The page dates its news by
    // it, so an event that waited here is dated as if it had arrived at once.
    std::int64_t emitted_ms = 0;

    friend bool operator==(const HeldEvent&, const HeldEvent&) = default;
};

// What waits at most before the events go to the page after all, hidden or not: they are never
// dropped, so a long hidden run with a steady stream of log lines or job news costs one wake of
// the page per this many, and the memory held stays bounded.
struct HoldLimits {
    std::size_t events = 256;
    std::size_t bytes = 1024 * 1024;
};

class HeldEvents {
public:
    explicit HeldEvents(HoldLimits limits = {});

    // Keeps one event, after those held so far. When `whole_state`, a held whole-state event of
    // the same name goes. True when the held events have reached a limit and should be delivered.
    bool hold(HeldEvent event);

    // The held events in order of emission; none are held afterwards.
    std::vector<HeldEvent> take();

    bool empty() const;

private:
    HoldLimits limits_;
    std::deque<HeldEvent> events_;
    std::size_t bytes_ = 0;
};

}  // namespace node::ui
