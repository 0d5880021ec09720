#pragma once
// Memory back to the system after the relay connection handled something large. The allocator
// keeps what large blocks freed for reuse (and its size above which a block gets a mapping of its
// own rises with each large free), so a single burst of large frames would otherwise keep the
// process at its peak for the rest of its life. Trimming walks the allocator's free lists, so it
// is done only after a large message or a large outgoing burst, never on the idle path.

#include "rt/blocking_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>

#include <malloc.h>

namespace node::agent {

// An incoming message at least this large is followed by a trim once its task has ended.
inline constexpr std::size_t large_message_bytes = std::size_t(1) << 20;
// An outgoing burst at least this large is followed by a trim once the queue has drained.
inline constexpr std::size_t large_burst_bytes = std::size_t(16) << 20;

// The walk takes milliseconds on a large heap, so it runs on the blocking pool when there is one
// (a node run always has one), off the runtime thread.
inline boost::asio::awaitable<void> return_free_memory(rt::BlockingPool* pool) {
    if (pool != nullptr)
        co_await pool->run([] { (void)::malloc_trim(0); });
    else
        (void)::malloc_trim(0);
}

}  // namespace node::agent
