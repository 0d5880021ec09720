#pragma once
// The one waiting mechanism under every rt primitive: a list of suspended coroutines guarded by a
// mutex that also guards the primitive's own state, so "check the state, else register" is atomic
// against "change the state, then wake". Waiters may be woken from any thread.
//
// A waiter is a node linked into the list from the waiting coroutine's own frame: registering,
// waking and leaving allocate nothing and take constant time, and a coroutine waiting on several
// lists at once (`wait_any`) is linked into each of them and woken once.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

namespace node::rt {

namespace detail {

class WaitList;
class Waiter;

// A check of a primitive's state, run with the primitive's mutex held. It holds no state of its
// own: `context` points at what it reads (and, for the waits that take what they find, writes).
struct ReadyCheck {
    bool (*check)(void* context) = nullptr;
    void* context = nullptr;
    bool operator()() const { return check(context); }

    // A check that calls `f` (a callable that outlives the check, usually a lambda in the
    // waiting coroutine's frame).
    template <typename F>
    static ReadyCheck of(F& f) {
        return ReadyCheck{[](void* c) -> bool { return (*static_cast<F*>(c))(); }, &f};
    }
};

// One registration of a waiter on one list.
struct WaitNode {
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
    bool linked = false;  // guarded by the list's mutex
    Waiter* waiter = nullptr;
    std::size_t index = 0;  // which of the waiter's sources this node stands for
};

}  // namespace detail

// One source of a wait on several (`wait_any`): a primitive's wait list with the check that says
// whether the source is ready, or a point in time. Taking nothing from the source, it only says
// where to look; the caller takes what is there afterwards. It keeps the primitive's state alive.
class WaitSource {
public:
    WaitSource(detail::WaitList& list, detail::ReadyCheck check, std::shared_ptr<void> keep)
        : list_(&list), check_(check), keep_(std::move(keep)) {}
    // Ready once `deadline` has passed.
    explicit WaitSource(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
    // Never ready.
    static WaitSource never() { return WaitSource(std::chrono::steady_clock::time_point::max()); }

    detail::WaitList* list() const { return list_; }
    detail::ReadyCheck check() const { return check_; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

private:
    detail::WaitList* list_ = nullptr;
    detail::ReadyCheck check_;
    std::shared_ptr<void> keep_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

namespace detail {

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
    template <typename F>
    boost::asio::awaitable<void> wait_until(F ready);

    // Wakes every coroutine waiting now. The caller holds mutex().
    void wake_all_locked();

    // Links and unlinks a node; the caller holds mutex(). Unlinking a node that is not linked
    // does nothing.
    void link_locked(WaitNode& node);
    void unlink_locked(WaitNode& node);

private:
    std::mutex mutex_;
    WaitNode* head_ = nullptr;
    WaitNode* tail_ = nullptr;
};

// The index of the first source found ready, checking each under its list's mutex and then
// waiting for wakes. Never throws for a source that is not chosen; throws operation_aborted only
// when the wait as a whole is cancelled.
boost::asio::awaitable<std::size_t> wait_first(std::span<const WaitSource> sources);

template <typename F>
boost::asio::awaitable<void> WaitList::wait_until(F ready) {
    // `ready` lives in this frame for the whole wait.
    const WaitSource source(*this, ReadyCheck::of(ready), nullptr);
    co_await wait_first(std::span<const WaitSource>(&source, 1));
}

}  // namespace detail

}  // namespace node::rt
