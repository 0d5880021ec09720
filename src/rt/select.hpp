#pragma once
// A wait on several sources that loses nothing. Each source is a readiness that takes nothing from
// it (`Receiver::when_ready`, `WatchReceiver::when_unseen`, `CancelReceiver::when_cancelled`, a
// deadline); `wait_any` returns once one of them is ready. Because no wait consumes anything, a
// source that became ready in the same moment as the winner keeps what it holds, and the caller
// takes from every ready source itself, synchronously, in an order of its choosing (`ready_order`
// starts with a randomly chosen one, so that no source starves).
//
//     for (;;) {
//         co_await rt::wait_any(frames.when_ready(), stop.when_unseen());
//         for (std::size_t source : rt::ready_order(2)) { ... try_recv / get_and_mark_seen ... }
//     }
//
// The wait registers once on each source, wakes once, and leaves the sources that did not win
// without an exception or an allocation. The forms that take arbitrary waits race them against
// each other instead, at the cost of a task per wait and a cancelled loser; they are for waits
// that are not readiness sources (a whole operation, an injected clock's sleep).

#include "rt/time.hpp"
#include "rt/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>

namespace node::rt {

// Sources that are ready once a point in time has passed.
WaitSource deadline(std::chrono::steady_clock::time_point at);
WaitSource after(Duration duration);

// The index of the first source found ready. A source that is not chosen is left as it was.
// Honours per-operation cancellation of the wait as a whole (then it throws operation_aborted).
boost::asio::awaitable<std::size_t> wait_any(WaitSource a, WaitSource b);
boost::asio::awaitable<std::size_t> wait_any(WaitSource a, WaitSource b, WaitSource c);

// The index of the wait that finished first; the others are cancelled and awaited before this
// returns. An exception of the winner reaches the caller.
boost::asio::awaitable<std::size_t> wait_any(boost::asio::awaitable<void> a,
                                             boost::asio::awaitable<void> b);
boost::asio::awaitable<std::size_t> wait_any(boost::asio::awaitable<void> a,
                                             boost::asio::awaitable<void> b,
                                             boost::asio::awaitable<void> c);

// 0 .. count-1 (at most 4), rotated to start at a randomly chosen index.
class ReadyOrder {
public:
    explicit ReadyOrder(std::size_t count);
    const std::size_t* begin() const { return order_.data(); }
    const std::size_t* end() const { return order_.data() + count_; }
    std::size_t size() const { return count_; }
    std::size_t operator[](std::size_t i) const { return order_[i]; }

private:
    std::array<std::size_t, 4> order_{};
    std::size_t count_;
};
ReadyOrder ready_order(std::size_t count);

}  // namespace node::rt
