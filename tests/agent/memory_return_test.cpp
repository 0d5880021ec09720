#include "agent/detail/memory_return.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace node::agent {
namespace {

// The messages of a burst, started together, all small (a request that queued up).
std::vector<bool> ends_of_burst(IncomingBurst& burst, std::size_t count, std::size_t bytes = 100) {
    for (std::size_t i = 0; i < count; ++i)
        burst.begin(bytes);
    std::vector<bool> trims;
    for (std::size_t i = 0; i < count; ++i)
        trims.push_back(burst.end());
    return trims;
}

// A burst is followed by one trim once its last message has ended, when it was large by its
// number of messages or by its bytes; a small burst by both measures is not.
TEST(IncomingBurst, TrimsOnceAfterALargeBurstHasDrained) {
    struct Case {
        std::string what;
        std::size_t count;
        std::size_t bytes;
        bool trim;
    };
    const std::vector<Case> cases = {
        {"many small messages", large_burst_messages, 100, true},
        {"one message fewer", large_burst_messages - 1, 100, false},
        {"few messages, many bytes", 4, large_message_bytes / 4, true},
        {"one large message", 1, large_message_bytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IncomingBurst burst;
        std::vector<bool> expected(c.count, false);
        expected.back() = c.trim;
        EXPECT_EQ(ends_of_burst(burst, c.count, c.bytes), expected);
    }
}

// While one message of the burst is still in flight the burst has not drained; once it has, the
// next burst is counted from zero.
TEST(IncomingBurst, WaitsForTheLastMessageAndStartsOver) {
    IncomingBurst burst;
    burst.begin(100);  // a request that waits for a long job
    for (std::size_t i = 0; i < large_burst_messages; ++i) {
        burst.begin(100);
        EXPECT_FALSE(burst.end());
    }
    EXPECT_TRUE(burst.end());
    EXPECT_EQ(ends_of_burst(burst, 10), std::vector<bool>(10, false));
}

}  // namespace
}  // namespace node::agent
