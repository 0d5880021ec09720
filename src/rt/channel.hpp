#pragma once
// Unbounded channel: any number of senders, one receiver. Sending never waits and fails only when
// the receiver is gone; receiving waits for the next item. The channel is closed when its last
// sender is dropped: the receiver still gets every item queued before that, then end of stream.
// Asio's own channels are bounded, count no senders and drop buffered items on close, so this is
// ours. Senders may live on other threads; the receiver waits on a single-threaded executor.

#include "rt/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace node::rt {

namespace detail {
template <typename T>
struct ChannelState {
    WaitList waits;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { acquire(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            acquire();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value` at once. False when the receiver is gone (the value is then dropped).
    [[nodiscard]] bool send(T value) const {
        if (!state_)
            return false;
        std::lock_guard lock(state_->waits.mutex());
        if (!state_->receiver_alive)
            return false;
        state_->items.push_back(std::move(value));
        state_->waits.wake_all_locked();
        return true;
    }

    // True while the receiver exists.
    bool is_open() const {
        if (!state_)
            return false;
        std::lock_guard lock(state_->waits.mutex());
        return state_->receiver_alive;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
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
            if (--state_->senders == 0)
                state_->waits.wake_all_locked();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item, or none once the channel is closed and drained.
    boost::asio::awaitable<std::optional<T>> recv() {
        std::optional<T> item;
        if (!state_)
            co_return item;
        // The frame keeps the state alive: the receiver may go away while this wait is suspended.
        auto shared = state_;
        auto* state = shared.get();
        co_await state->waits.wait_until([state, &item] {
            if (!state->items.empty()) {
                item.emplace(std::move(state->items.front()));
                state->items.pop_front();
                return true;
            }
            return state->senders == 0;
        });
        co_return item;
    }

    // Waits until an item is queued or the channel is closed, taking nothing: a wait that loses
    // nothing when it loses a race against another wait. The caller then takes the item with
    // `try_recv` (none there: the channel is closed and drained).
    boost::asio::awaitable<void> ready() {
        if (!state_)
            co_return;
        auto shared = state_;
        auto* state = shared.get();
        co_await state->waits.wait_until(
            [state] { return !state->items.empty() || state->senders == 0; });
    }

    // The same readiness as `ready`, as a source of `wait_any`.
    WaitSource when_ready() const {
        if (!state_)
            return WaitSource(std::chrono::steady_clock::time_point::min());
        auto check = [](void* context) {
            auto* state = static_cast<detail::ChannelState<T>*>(context);
            return !state->items.empty() || state->senders == 0;
        };
        return WaitSource(state_->waits, detail::ReadyCheck{check, state_.get()}, state_);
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
        return item;
    }

    // True once every sender is gone and everything queued was taken: no item will come any more.
    bool finished() const {
        if (!state_)
            return true;
        std::lock_guard lock(state_->waits.mutex());
        return state_->senders == 0 && state_->items.empty();
    }

    // Drops everything queued and makes every later send fail.
    void close() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->waits.mutex());
            state_->receiver_alive = false;
            dropped.swap(state_->items);
        }
        state_.reset();
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace node::rt
