#include "rt/fair_semaphore.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <list>
#include <mutex>

namespace asio = boost::asio;

namespace node::rt {

namespace detail {

// A waiter sleeps on a timer that never expires. Handing it the permit marks it granted and
// cancels the timer from the waiter's own executor, which makes a release from another thread
// safe and keeps the waiter from running inline on the releasing thread.
struct SemaphoreWaiter {
    explicit SemaphoreWaiter(const asio::any_io_executor& ex)
        : executor(ex), timer(ex, asio::steady_timer::time_point::max()) {}
    // A release on the waiter's own thread cancels the timer at once: the waiter is suspended
    // then, and still resumes through its executor.
    bool on_own_thread() const {
        auto* own = executor.target<asio::io_context::executor_type>();
        return own != nullptr && own->running_in_this_thread();
    }
    asio::any_io_executor executor;
    asio::steady_timer timer;
    bool granted = false;  // guarded by the state's mutex
    // Its place in the queue while it waits, so that leaving takes constant time however many
    // wait behind or before it.
    std::list<std::shared_ptr<SemaphoreWaiter>>::iterator place;
    bool queued = false;
};

struct SemaphoreState {
    explicit SemaphoreState(std::size_t permits) : available(permits) {}

    // Gives one permit back: to the first waiter when there is one, else to the free count.
    void release_locked() {
        if (waiters.empty()) {
            ++available;
            return;
        }
        auto waiter = std::move(waiters.front());
        waiters.pop_front();
        waiter->queued = false;
        waiter->granted = true;
        if (waiter->on_own_thread())
            waiter->timer.cancel();
        else
            asio::post(waiter->executor, [waiter] { waiter->timer.cancel(); });
    }

    void release() {
        std::lock_guard lock(mutex);
        release_locked();
    }

    mutable std::mutex mutex;
    std::size_t available;
    std::list<std::shared_ptr<SemaphoreWaiter>> waiters;
};

}  // namespace detail

namespace {

// Settles a wait however it ends. A waiter that leaves without taking its permit (cancelled, or
// its coroutine frame destroyed while suspended) either leaves the queue or, when the permit had
// already been handed to it, passes that permit on, so no permit is ever lost.
struct WaitGuard {
    detail::SemaphoreState* state;
    std::shared_ptr<detail::SemaphoreWaiter> waiter;
    bool taken = false;
    ~WaitGuard() {
        if (taken)
            return;
        std::lock_guard lock(state->mutex);
        if (waiter->granted) {
            state->release_locked();
            return;
        }
        if (waiter->queued) {
            state->waiters.erase(waiter->place);
            waiter->queued = false;
        }
    }
};

}  // namespace

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

SemaphorePermit::~SemaphorePermit() {
    release();
}

void SemaphorePermit::release() {
    if (!state_)
        return;
    auto state = std::move(state_);
    state_.reset();
    state->release();
}

FairSemaphore::FairSemaphore(std::size_t permits)
    : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

FairSemaphore::~FairSemaphore() = default;

std::optional<SemaphorePermit> FairSemaphore::try_acquire() {
    std::lock_guard lock(state_->mutex);
    if (state_->available == 0 || !state_->waiters.empty())
        return std::nullopt;
    --state_->available;
    return SemaphorePermit(state_);
}

asio::awaitable<SemaphorePermit> FairSemaphore::acquire() {
    // The frame keeps the state alive: the semaphore may go away while this wait is suspended.
    auto shared = state_;
    auto ex = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<detail::SemaphoreWaiter>(ex);
    {
        std::lock_guard lock(shared->mutex);
        if (shared->available > 0 && shared->waiters.empty()) {
            --shared->available;
            co_return SemaphorePermit(shared);
        }
        waiter->place = shared->waiters.insert(shared->waiters.end(), waiter);
        waiter->queued = true;
    }
    WaitGuard guard{shared.get(), waiter};
    co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    bool granted = false;
    {
        std::lock_guard lock(shared->mutex);
        granted = waiter->granted;
    }
    auto cancel = co_await asio::this_coro::cancellation_state;
    if (!granted || cancel.cancelled() != asio::cancellation_type::none) {
        // The guard passes on a permit that arrived together with the cancellation.
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    guard.taken = true;
    co_return SemaphorePermit(shared);
}

std::size_t FairSemaphore::available() const {
    std::lock_guard lock(state_->mutex);
    return state_->available;
}

std::size_t FairSemaphore::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

}  // namespace node::rt
