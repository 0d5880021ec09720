#pragma once
// Memory back to the system after the relay connection handled something large. Large blocks
// have mappings of their own (rt/detail/memory.hpp), but the many small blocks of a large message,
// of a burst of small ones or of a large outgoing burst stay with the allocator for reuse, so the
// process would otherwise stay at its peak for the rest of its life. Trimming walks the
// allocator's free lists, so it is done only after something large, never on the idle path.

#include "rt/blocking_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>

#include <malloc.h>

namespace node::agent {

// An incoming message at least this large is followed by a trim once its task has ended.
inline constexpr std::size_t large_message_bytes = std::size_t(1) << 20;
// A burst of at least this many messages is followed by a trim once it has drained, however small
// each one was: incoming ones (requests queued behind a long job) once the last of them has ended,
// outgoing ones (their replies) once the queue is empty.
inline constexpr std::size_t large_burst_messages = 1000;
// An outgoing burst at least this large is followed by a trim once the queue has drained.
inline constexpr std::size_t large_burst_bytes = std::size_t(16) << 20;

// The incoming messages of one connection since none was in flight. Used on the runtime thread
// only.
class IncomingBurst {
public:
    // A message task of `bytes` starts.
    void begin(std::size_t bytes) {
        ++running_;
        ++messages_;
        bytes_ += bytes;
    }
    // A message task ends. True when it was the last one in flight of a burst that was large by
    // its number of messages or by its bytes; the next burst is counted from zero.
    bool end() {
        if (--running_ > 0)
            return false;
        const bool large = messages_ >= large_burst_messages || bytes_ >= large_message_bytes;
        messages_ = 0;
        bytes_ = 0;
        return large;
    }

private:
    std::size_t running_ = 0;
    std::size_t messages_ = 0;
    std::uint64_t bytes_ = 0;
};

// The walk takes milliseconds on a large heap, so it runs on the blocking pool when there is one
// (a node run always has one), off the runtime thread.
inline boost::asio::awaitable<void> return_free_memory(rt::BlockingPool* pool) {
    if (pool != nullptr)
        co_await pool->run([] { (void)::malloc_trim(0); });
    else
        (void)::malloc_trim(0);
}

}  // namespace node::agent
