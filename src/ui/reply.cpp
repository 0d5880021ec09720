/*
 * Delivers exactly one answer per command, however many copies of a Reply exist. The copies share
 * one State, whose atomic flag lets the first ok() or fail() through and ignores later ones.
 */
#include "ui/reply.hpp"

#include <atomic>
#include <utility>

namespace node::ui {

struct Reply::State {
    explicit State(std::function<void(bool, std::string)> d) : deliver(std::move(d)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Runs when the last copy goes, on whichever thread drops it, so a handler that forgets to
    // answer still ends the call with a failure.
    ~State() {
        if (!done.exchange(true))
            deliver(false, "command ended without a reply");
    }

    void answer(bool ok, std::string text) {
        // The exchange returns the old value, so of two threads answering at once only one sees
        // false and delivers.
        if (!done.exchange(true))
            deliver(ok, std::move(text));
    }

    std::function<void(bool, std::string)> deliver;
    std::atomic<bool> done{false};
};

Reply::Reply(std::function<void(bool ok, std::string text)> deliver)
    : state_(std::make_shared<State>(std::move(deliver))) {}

void Reply::ok(std::string json_text) const {
    state_->answer(true, std::move(json_text));
}

void Reply::fail(std::string message) const {
    state_->answer(false, std::move(message));
}

// The flag is set before the delivery runs, so true means an answer was claimed, not that it has
// arrived.
bool Reply::answered() const {
    return state_->done.load();
}

}  // namespace node::ui
