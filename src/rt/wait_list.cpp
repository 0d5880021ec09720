#include "rt/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace asio = boost::asio;

namespace node::rt::detail {

// A waiter sleeps on a timer that never expires; a wake cancels the timer on the waiter's own
// executor, which is what makes waking from another thread safe.
struct WaitList::Waiter {
    explicit Waiter(const asio::any_io_executor& ex)
        : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool woken = false;  // guarded by the list's mutex
};

// Takes the waiter off the list when the wait ends in any way, also when the coroutine frame is
// destroyed while suspended (its io_context went away), so no wake is ever posted to a dead
// executor.
struct WaitList::Registration {
    WaitList* list;
    std::shared_ptr<Waiter> waiter;
    ~Registration() {
        std::lock_guard lock(list->mutex_);
        list->remove_locked(waiter.get());
    }
};

WaitList::~WaitList() = default;

void WaitList::remove_locked(const Waiter* waiter) {
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [&](const std::shared_ptr<Waiter>& w) { return w.get() == waiter; });
    if (it != waiters_.end()) waiters_.erase(it);
}

void WaitList::wake_all_locked() {
    for (auto& waiter : waiters_) {
        waiter->woken = true;
        asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
    }
    waiters_.clear();
}

asio::awaitable<void> WaitList::wait_until(std::function<bool()> ready) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto waiter = std::make_shared<Waiter>(ex);
        {
            std::lock_guard lock(mutex_);
            if (ready()) break;
            waiters_.push_back(waiter);
        }
        Registration registration{this, waiter};
        co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        bool woken = false;
        {
            std::lock_guard lock(mutex_);
            woken = waiter->woken;
        }
        auto state = co_await asio::this_coro::cancellation_state;
        if (!woken || state.cancelled() != asio::cancellation_type::none) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

}  // namespace node::rt::detail
