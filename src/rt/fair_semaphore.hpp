#pragma once
// Fair counting semaphore: waiters receive permits strictly in the order in which they began to
// wait, and a non-waiting attempt never takes a permit while anybody waits. A release hands its
// permit straight to the first waiter, so nobody can slip in between.
//
// Permits are values (`SemaphorePermit`) that give themselves back when dropped, so a permit that
// a cancelled or discarded operation would have received is never lost. Releasing is callable from
// any thread (the GTK main thread included) and never runs a waiter inline: the waiter is resumed
// on its own executor. A waiting coroutine's executor must be single-threaded (an io_context run
// by one thread, or a strand), like every other rt wait.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace node::rt {

namespace detail {
struct SemaphoreState;
}

// One permit of a `FairSemaphore`; move-only. It returns to its semaphore when dropped or on
// `release`, exactly once. It keeps the semaphore's shared state alive.
class SemaphorePermit {
public:
    SemaphorePermit() = default;  // holds nothing
    SemaphorePermit(SemaphorePermit&& other) noexcept;
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit();

    bool held() const { return state_ != nullptr; }
    // Gives the permit back now; a permit already given back is left alone.
    void release();

private:
    friend class FairSemaphore;
    explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::SemaphoreState> state_;
};

class FairSemaphore {
public:
    explicit FairSemaphore(std::size_t permits);
    FairSemaphore(const FairSemaphore&) = delete;
    FairSemaphore& operator=(const FairSemaphore&) = delete;
    ~FairSemaphore();

    // Waits in first-in-first-out order for a permit. Honours per-operation cancellation (then it
    // throws operation_aborted); a waiter cancelled, or whose coroutine is destroyed, after it was
    // handed the permit passes it on to the next waiter.
    boost::asio::awaitable<SemaphorePermit> acquire();
    // A permit at once, or none when no permit is free or others already wait for one.
    std::optional<SemaphorePermit> try_acquire();

    std::size_t available() const;
    std::size_t waiting() const;

private:
    std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace node::rt
