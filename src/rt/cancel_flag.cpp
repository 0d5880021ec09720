/*
 * Implements both ends of a one-way cancel flag over one shared state, whose mutex guards the flag
 * and the note that the sender is alive. Cancelling sets the flag and wakes the waiters, while
 * dropping the sender only clears that note.
 */
#include "rt/cancel_flag.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace node::rt {

bool CancelReceiver::is_cancelled() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->waits.mutex());
    return state_->cancelled;
}

// Stays true after a cancel, even when the sender has since gone.
bool CancelReceiver::may_still_cancel() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->waits.mutex());
    return state_->cancelled || state_->sender_alive;
}

asio::awaitable<void> CancelReceiver::cancelled() const {
    if (!state_) {
        // A receiver without a sender waits like one whose sender was dropped: until it loses.
        asio::steady_timer forever(co_await asio::this_coro::executor,
                                   asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::use_awaitable);
        co_return;
    }
    // This copy keeps the state alive for the whole wait, even if the receiver is destroyed
    // meanwhile.
    auto state = state_;
    co_await state->waits.wait_until([&state] { return state->cancelled; });
}

WaitSource CancelReceiver::when_cancelled() const {
    if (!state_)
        return WaitSource::never();
    auto check = [](void* context) {
        return static_cast<detail::CancelState*>(context)->cancelled;
    };
    return WaitSource(state_->waits, detail::ReadyCheck{check, state_.get()}, state_);
}

CancelSender::CancelSender() : state_(std::make_shared<detail::CancelState>()) {}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    if (this != &other) {
        // The old flag loses its sender here, so its receivers can tell that no cancel will come.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

CancelSender::~CancelSender() {
    close();
}

void CancelSender::cancel() {
    if (!state_)
        return;
    std::lock_guard lock(state_->waits.mutex());
    if (state_->cancelled)
        return;
    // Set and announced under one lock, so a waiter cannot test the flag in between and miss the
    // wake.
    state_->cancelled = true;
    state_->waits.wake_all_locked();
}

bool CancelSender::is_cancelled() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->waits.mutex());
    return state_->cancelled;
}

void CancelSender::close() {
    if (!state_)
        return;
    {
        // Waiters are not woken: a dropped sender is not a cancel, and they keep waiting.
        std::lock_guard lock(state_->waits.mutex());
        state_->sender_alive = false;
    }
    // Runs after the lock is released, since dropping the last reference destroys the mutex too.
    state_.reset();
}

}  // namespace node::rt
