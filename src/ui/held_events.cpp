#include "ui/detail/held_events.hpp"

#include <algorithm>
#include <iterator>

namespace node::ui {

namespace {

std::size_t size_of(const HeldEvent& e) {
    return e.name.size() + e.json_text.size();
}

}  // namespace

HeldEvents::HeldEvents(HoldLimits limits) : limits_(limits) {}

bool HeldEvents::hold(HeldEvent event) {
    // Each name has at most one whole-state event here, so removing the first match is enough. The
    // newer one joins the back: status 1, log, status 2 leaves log, status 2.
    if (event.whole_state) {
        // The limits bound the search.
        const auto moot = std::find_if(events_.begin(), events_.end(), [&](const HeldEvent& e) {
            return e.whole_state && e.name == event.name;
        });
        if (moot != events_.end()) {
            // Must come before the erase, which invalidates the iterator.
            bytes_ -= size_of(*moot);
            events_.erase(moot);
        }
    }
    bytes_ += size_of(event);
    events_.push_back(std::move(event));
    // The event is already stored when this is true, so one large event can carry the total past
    // the byte limit.
    return events_.size() >= limits_.events || bytes_ >= limits_.bytes;
}

std::vector<HeldEvent> HeldEvents::take() {
    std::vector<HeldEvent> out(std::make_move_iterator(events_.begin()),
                               std::make_move_iterator(events_.end()));
    // Moving the strings out leaves the emptied elements in the deque, so they still have to be
    // removed.
    events_.clear();
    bytes_ = 0;
    return out;
}

bool HeldEvents::empty() const {
    return events_.empty();
}

}  // namespace node::ui
