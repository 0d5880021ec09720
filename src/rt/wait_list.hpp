#pragma once
// The one waiting mechanism under every rt primitive: a list of suspended coroutines guarded by a
// mutex that also guards the primitive's own state, so "check the state, else register" is atomic
// against "change the state, then wake". Waiters may be woken from any thread.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace node::rt::detail {

class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList();

    // The mutex that guards the owner's state; `ready` and `wake_all_locked` run under it.
    std::mutex& mutex() { return mutex_; }

    // Returns once `ready()` holds. `ready` runs with mutex() held: at once, and again after every
    // wake. The wait honours per-operation cancellation (it then throws operation_aborted), so it
    // can lose a race against a timer or another wait. The waiting coroutine's executor must be
    // single-threaded (an io_context run by one thread, or a strand).
    boost::asio::awaitable<void> wait_until(std::function<bool()> ready);

    // Wakes every coroutine waiting now. The caller holds mutex().
    void wake_all_locked();

    struct Waiter;

private:
    struct Registration;
    void remove_locked(const Waiter* waiter);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace node::rt::detail
