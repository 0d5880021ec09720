#pragma once
// A wait on several sources that loses nothing. Each source is given as a readiness wait that
// takes nothing from it (`Receiver::ready`, `WatchReceiver::unseen`, `CancelReceiver::cancelled`,
// a sleep); `wait_any` returns once one of them is ready and cancels the others. Because no wait
// consumes anything, a source that became ready in the same moment as the winner keeps what it
// holds, and the caller takes from every ready source itself, synchronously, in an order of its
// choosing (`ready_order` starts with a randomly chosen one, so that no source starves).
//
//     for (;;) {
//         co_await rt::wait_any(frames.ready(), stop.unseen());
//         for (std::size_t source : rt::ready_order(2)) { ... try_recv / get_and_mark_seen ... }
//     }

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <vector>

namespace node::rt {

// The index of the wait that finished first; the others are cancelled and awaited before this
// returns. An exception of the winner reaches the caller.
boost::asio::awaitable<std::size_t> wait_any(boost::asio::awaitable<void> a,
                                             boost::asio::awaitable<void> b);
boost::asio::awaitable<std::size_t> wait_any(boost::asio::awaitable<void> a,
                                             boost::asio::awaitable<void> b,
                                             boost::asio::awaitable<void> c);

// 0 .. count-1, rotated to start at a randomly chosen index.
std::vector<std::size_t> ready_order(std::size_t count);

}  // namespace node::rt
