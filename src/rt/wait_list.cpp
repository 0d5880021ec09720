#include "rt/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>

namespace asio = boost::asio;

namespace node::rt::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSources = 4;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Set beside the index when the wake went through a post that is still to land.
constexpr std::size_t kPosted = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);

}  // namespace

// The suspended side of a wait: a timer in the waiting coroutine's frame that expires at the
// wait's deadline, if it has one, and is cancelled by the first wake. The pending timer wait is
// what holds the coroutine, so an io_context that goes away while it waits destroys it.
//
// A wake on the waiter's own thread cancels the timer at once. A wake from another thread posts
// the cancel to the waiter's executor, and the waiter does not leave (or start another round)
// before that post has landed, since it refers to the frame.
class Waiter {
public:
    explicit Waiter(const asio::any_io_executor& ex)
        : executor_(ex), timer_(ex), own_(executor_.target<asio::io_context::executor_type>()) {}

    // Called with the waking list's mutex held, from any thread. Only the first wake of a round
    // does anything.
    void fire(std::size_t index) {
        const bool here = own_ != nullptr && own_->running_in_this_thread();
        std::size_t expected = kNone;
        if (!fired_.compare_exchange_strong(expected, here ? index : (index | kPosted)))
            return;
        if (here) {
            timer_.cancel();
            return;
        }
        asio::post(executor_, [this] {
            delivered_ = true;
            timer_.cancel();
        });
    }

    // The deadline's own claim; false when a wake came first.
    bool claim(std::size_t index) {
        std::size_t expected = kNone;
        return fired_.compare_exchange_strong(expected, index);
    }

    bool fired() const { return fired_.load() != kNone; }

    asio::steady_timer& timer() { return timer_; }

    // True while a wake from another thread is still to land.
    bool in_flight() const {
        const std::size_t fired = fired_.load();
        return fired != kNone && (fired & kPosted) != 0 && !delivered_;
    }

    // Ready for another round; nothing is in flight.
    void reset() {
        delivered_ = false;
        fired_.store(kNone);
    }

private:
    asio::any_io_executor executor_;
    asio::steady_timer timer_;
    const asio::io_context::executor_type* own_;
    std::atomic<std::size_t> fired_{kNone};
    bool delivered_ = false;  // only touched on the waiter's executor
};

namespace {

// The nodes of one wait, unlinked however the wait ends, also when the coroutine frame is
// destroyed while suspended (its io_context went away), so no wake ever reaches a dead frame.
struct Registrations {
    std::span<const WaitSource> sources;
    std::array<WaitNode, kMaxSources> nodes;

    void unlink_all() {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (WaitList* list = sources[i].list()) {
                std::lock_guard lock(list->mutex());
                list->unlink_locked(nodes[i]);
            }
        }
    }
    ~Registrations() { unlink_all(); }
};

}  // namespace

WaitList::~WaitList() = default;

void WaitList::link_locked(WaitNode& node) {
    node.prev = tail_;
    node.next = nullptr;
    if (tail_)
        tail_->next = &node;
    else
        head_ = &node;
    tail_ = &node;
    node.linked = true;
}

void WaitList::unlink_locked(WaitNode& node) {
    if (!node.linked)
        return;
    if (node.prev)
        node.prev->next = node.next;
    else
        head_ = node.next;
    if (node.next)
        node.next->prev = node.prev;
    else
        tail_ = node.prev;
    node.prev = node.next = nullptr;
    node.linked = false;
}

void WaitList::wake_all_locked() {
    while (head_) {
        WaitNode* node = head_;
        unlink_locked(*node);
        node->waiter->fire(node->index);
    }
}

asio::awaitable<std::size_t> wait_first(std::span<const WaitSource> sources) {
    assert(sources.size() <= kMaxSources);
    Waiter waiter(co_await asio::this_coro::executor);
    Registrations registrations{sources, {}};
    auto deadline = Clock::time_point::max();
    std::size_t deadline_index = kNone;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        registrations.nodes[i].waiter = &waiter;
        registrations.nodes[i].index = i;
        if (!sources[i].list() && sources[i].deadline() < deadline) {
            deadline = sources[i].deadline();
            deadline_index = i;
        }
    }

    std::size_t found = kNone;
    bool cancelled = false;
    for (;;) {
        // Every source whose node is not linked (the first time, or it was woken) is checked
        // and, when not ready, linked again under the same lock.
        for (std::size_t i = 0; i < sources.size() && found == kNone; ++i) {
            WaitList* list = sources[i].list();
            if (!list)
                continue;
            std::lock_guard lock(list->mutex());
            WaitNode& node = registrations.nodes[i];
            if (node.linked)
                continue;
            if (sources[i].check()())
                found = i;
            else
                list->link_locked(node);
        }
        if (found == kNone && deadline_index != kNone && Clock::now() >= deadline)
            found = deadline_index;
        if (found == kNone && !waiter.fired()) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() == asio::cancellation_type::none) {
                waiter.timer().expires_at(deadline);
                auto [ec] = co_await waiter.timer().async_wait(asio::as_tuple(asio::use_awaitable));
                state = co_await asio::this_coro::cancellation_state;
                if (!ec && state.cancelled() == asio::cancellation_type::none &&
                    waiter.claim(deadline_index))
                    found = deadline_index;
            }
            cancelled = state.cancelled() != asio::cancellation_type::none;
        }
        bool done = found != kNone || cancelled;
        for (;;) {
            // No wake can come once the nodes are gone.
            if (done)
                registrations.unlink_all();
            // A wake from another thread that is still in flight refers to this frame: it must
            // land first, also when the wait is being cancelled (the post is already queued).
            if (waiter.in_flight()) {
                waiter.timer().expires_at(Clock::time_point::max());
                while (waiter.in_flight()) {
                    auto state = co_await asio::this_coro::cancellation_state;
                    if (state.cancelled() != asio::cancellation_type::none) {
                        cancelled = true;
                        co_await asio::this_coro::reset_cancellation_state();
                    }
                    (void)co_await waiter.timer().async_wait(asio::as_tuple(asio::use_awaitable));
                }
            }
            if (done || !cancelled)
                break;
            done = true;
        }
        if (done)
            break;
        waiter.reset();
    }
    if (cancelled)
        throw boost::system::system_error(asio::error::operation_aborted);
    co_return found;
}

}  // namespace node::rt::detail
