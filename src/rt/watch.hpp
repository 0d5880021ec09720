#pragma once
// Watched value: one sender sets a value, any number of receivers read it and wait for changes.
// Every set bumps a version; a receiver remembers the version it has seen, so a change made while
// it was busy is never missed (intermediate values may be). When the sender is dropped the value
// stays readable and waiters learn that no further change will come.

#include "rt/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace node::rt {

namespace detail {
template <typename T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}
    WaitList waits;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
};
}  // namespace detail

// A receiver must outlive its own waits (they update the version it has seen).
template <typename T>
class WatchReceiver {
public:
    WatchReceiver() = default;

    // The current value; does not mark it seen.
    T get() const {
        std::lock_guard lock(state_->waits.mutex());
        return state_->value;
    }
    // The current value, marked seen.
    T get_and_mark_seen() {
        std::lock_guard lock(state_->waits.mutex());
        seen_ = state_->version;
        return state_->value;
    }
    std::uint64_t version() const {
        std::lock_guard lock(state_->waits.mutex());
        return state_->version;
    }
    bool has_changed() const { return version() != seen_; }
    // Marks `version` seen only when it directly follows the version this receiver has seen: a
    // watcher that also updates the value passes over its own update this way, while an update by
    // anybody else before it stays unseen (and so does everything after it).
    void mark_seen_if_next(std::uint64_t version) {
        std::lock_guard lock(state_->waits.mutex());
        if (version == seen_ + 1 && version <= state_->version)
            seen_ = version;
    }
    bool sender_alive() const {
        std::lock_guard lock(state_->waits.mutex());
        return state_->sender_alive;
    }

    // Waits for a version this receiver has not seen and marks it seen: true. False when the
    // sender is gone and no unseen version is left.
    boost::asio::awaitable<bool> changed() {
        auto shared = state_;
        auto* state = shared.get();
        bool fresh = false;
        co_await state->waits.wait_until([this, state, &fresh] {
            if (state->version != seen_) {
                seen_ = state->version;
                fresh = true;
                return true;
            }
            return !state->sender_alive;
        });
        co_return fresh;
    }

    // Waits until there is a version this receiver has not seen, or the sender is gone, without
    // marking anything seen: a wait that loses nothing when it loses a race against another wait.
    // The caller then takes the change with `get_and_mark_seen` (or leaves it for later).
    boost::asio::awaitable<void> unseen() {
        auto shared = state_;
        auto* state = shared.get();
        co_await state->waits.wait_until(
            [this, state] { return state->version != seen_ || !state->sender_alive; });
    }

    // The same readiness as `unseen`, as a source of `wait_any`. This receiver must outlive the
    // wait.
    WaitSource when_unseen() const {
        auto check = [](void* context) {
            auto* self = static_cast<const WatchReceiver*>(context);
            return self->state_->version != self->seen_ || !self->state_->sender_alive;
        };
        return WaitSource(state_->waits,
                          detail::ReadyCheck{check, const_cast<WatchReceiver*>(this)}, state_);
    }

    // Waits until the value satisfies `pred` (the current value included) and returns that
    // value, marked seen. None when the sender is gone before that happens.
    boost::asio::awaitable<std::optional<T>> wait_for(std::function<bool(const T&)> pred) {
        auto shared = state_;
        auto* state = shared.get();
        std::optional<T> out;
        co_await state->waits.wait_until([this, state, &pred, &out] {
            if (pred(state->value)) {
                seen_ = state->version;
                out.emplace(state->value);
                return true;
            }
            return !state->sender_alive;
        });
        co_return out;
    }

private:
    template <typename U>
    friend class WatchSender;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <typename T>
class WatchSender {
public:
    explicit WatchSender(T initial)
        : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { close(); }

    // Stores `value` as a new version and wakes every waiter.
    void set(T value) {
        std::lock_guard lock(state_->waits.mutex());
        state_->value = std::move(value);
        ++state_->version;
        state_->waits.wake_all_locked();
    }
    // Changes the value in place under the lock; a new version only when `change` returns true.
    // Returns that new version, or none when nothing changed.
    std::optional<std::uint64_t> modify(const std::function<bool(T&)>& change) {
        std::lock_guard lock(state_->waits.mutex());
        if (!change(state_->value))
            return std::nullopt;
        ++state_->version;
        state_->waits.wake_all_locked();
        return state_->version;
    }
    T get() const {
        std::lock_guard lock(state_->waits.mutex());
        return state_->value;
    }
    std::uint64_t version() const {
        std::lock_guard lock(state_->waits.mutex());
        return state_->version;
    }
    // A receiver that has seen the current version.
    WatchReceiver<T> subscribe() const {
        std::lock_guard lock(state_->waits.mutex());
        return WatchReceiver<T>(state_, state_->version);
    }

private:
    void close() {
        if (!state_)
            return;
        {
            std::lock_guard lock(state_->waits.mutex());
            state_->sender_alive = false;
            state_->waits.wake_all_locked();
        }
        state_.reset();
    }

    std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace node::rt
