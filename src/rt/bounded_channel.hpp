#pragma once
// Bounded channel: any number of senders, one receiver, at most `capacity` items queued. A sender
// either offers an item without waiting (and learns whether the queue was full or closed, which
// call for different reactions: push back on the producer, or stop producing) or waits for room.
// Closing, by any sender or when the last sender is dropped, keeps what is queued: the receiver
// gets every item sent before the close, then end of stream. Dropping the receiver closes the
// channel for the senders and drops what is queued.

#include "rt/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace node::rt {

enum class Offer { sent, full, closed };

namespace detail {
template <typename T>
struct BoundedState {
    explicit BoundedState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    WaitList waits;  // the receiver waits here for items, senders for room
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
    bool closed = false;  // by a sender, or the last sender went away
    bool receiver_alive = true;

    bool sending_closed() const { return closed || !receiver_alive; }
};
}  // namespace detail

template <typename T>
class BoundedReceiver;

template <typename T>
class BoundedSender {
public:
    BoundedSender() = default;
    BoundedSender(const BoundedSender& other) : state_(other.state_) { acquire(); }
    BoundedSender(BoundedSender&& other) noexcept : state_(std::move(other.state_)) {}
    BoundedSender& operator=(BoundedSender other) noexcept {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    ~BoundedSender() { release(); }

    // Queues `value` when there is room; otherwise says why not (the value is then dropped).
    Offer offer(T value) const {
        if (!state_)
            return Offer::closed;
        std::lock_guard lock(state_->waits.mutex());
        if (state_->sending_closed())
            return Offer::closed;
        if (state_->items.size() >= state_->capacity)
            return Offer::full;
        state_->items.push_back(std::move(value));
        state_->waits.wake_all_locked();
        return Offer::sent;
    }

    // Waits for room and queues `value`: true; false when the channel is closed first.
    boost::asio::awaitable<bool> send(T value) const {
        if (!state_)
            co_return false;
        auto shared = state_;
        auto* state = shared.get();
        bool sent = false;
        co_await state->waits.wait_until([state, &value, &sent] {
            if (state->sending_closed())
                return true;
            if (state->items.size() >= state->capacity)
                return false;
            state->items.push_back(std::move(value));
            sent = true;
            state->waits.wake_all_locked();
            return true;
        });
        co_return sent;
    }

    // Closes the channel for every sender; what is queued stays for the receiver.
    void close() const {
        if (!state_)
            return;
        std::lock_guard lock(state_->waits.mutex());
        state_->closed = true;
        state_->waits.wake_all_locked();
    }

    bool is_closed() const {
        if (!state_)
            return true;
        std::lock_guard lock(state_->waits.mutex());
        return state_->sending_closed();
    }

private:
    template <typename U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_channel(std::size_t);
    explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> state)
        : state_(std::move(state)) {
        acquire();
    }
    void acquire() {
        if (!state_)
            return;
        std::lock_guard lock(state_->waits.mutex());
        ++state_->senders;
    }
    void release() {
        if (!state_)
            return;
        {
            std::lock_guard lock(state_->waits.mutex());
            if (--state_->senders == 0) {
                state_->closed = true;
                state_->waits.wake_all_locked();
            }
        }
        state_.reset();
    }

    std::shared_ptr<detail::BoundedState<T>> state_;
};

template <typename T>
class BoundedReceiver {
public:
    BoundedReceiver() = default;
    BoundedReceiver(BoundedReceiver&&) noexcept = default;
    BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    BoundedReceiver(const BoundedReceiver&) = delete;
    BoundedReceiver& operator=(const BoundedReceiver&) = delete;
    ~BoundedReceiver() { close(); }

    // The next item; none once the channel is closed and everything queued before was taken.
    boost::asio::awaitable<std::optional<T>> recv() {
        std::optional<T> item;
        if (!state_)
            co_return item;
        auto shared = state_;
        auto* state = shared.get();
        co_await state->waits.wait_until([state, &item] {
            if (!state->items.empty()) {
                item.emplace(std::move(state->items.front()));
                state->items.pop_front();
                state->waits.wake_all_locked();  // room for a waiting sender
                return true;
            }
            return state->closed;
        });
        co_return item;
    }

    // The next item if one is queued now.
    std::optional<T> try_recv() {
        if (!state_)
            return std::nullopt;
        std::lock_guard lock(state_->waits.mutex());
        if (state_->items.empty())
            return std::nullopt;
        std::optional<T> item(std::move(state_->items.front()));
        state_->items.pop_front();
        state_->waits.wake_all_locked();
        return item;
    }

    // Waits until an item is queued or the channel is closed, taking nothing.
    boost::asio::awaitable<void> ready() {
        if (!state_)
            co_return;
        auto shared = state_;
        auto* state = shared.get();
        co_await state->waits.wait_until(
            [state] { return !state->items.empty() || state->closed; });
    }

    // The same readiness as `ready`, as a source of `wait_any`.
    WaitSource when_ready() const {
        if (!state_)
            return WaitSource(std::chrono::steady_clock::time_point::min());
        auto check = [](void* context) {
            auto* state = static_cast<detail::BoundedState<T>*>(context);
            return !state->items.empty() || state->closed;
        };
        return WaitSource(state_->waits, detail::ReadyCheck{check, state_.get()}, state_);
    }

    std::size_t size() const {
        if (!state_)
            return 0;
        std::lock_guard lock(state_->waits.mutex());
        return state_->items.size();
    }

    // True once the channel is closed and drained: no item will come any more.
    bool finished() const {
        if (!state_)
            return true;
        std::lock_guard lock(state_->waits.mutex());
        return state_->closed && state_->items.empty();
    }

    // Drops everything queued; every later offer or send reports the channel closed.
    void close() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->waits.mutex());
            state_->receiver_alive = false;
            dropped.swap(state_->items);
            state_->waits.wake_all_locked();
        }
        state_.reset();
    }

private:
    template <typename U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_channel(std::size_t);
    explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::BoundedState<T>> state_;
};

// A channel that holds at most `capacity` items (a capacity of 0 is taken as 1).
template <typename T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::BoundedState<T>>(capacity);
    return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace node::rt
