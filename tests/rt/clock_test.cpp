#include "rt/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace node::rt {
namespace {

// Arithmetic on waits and deadlines is held at the largest value instead of overflowing.
TEST(ClockArithmeticTest, Saturates) {
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add(u64_max - 2, 5), u64_max);
    EXPECT_EQ(saturating_add(std::uint64_t{5}, std::uint64_t{5}), 10u);
    EXPECT_EQ(saturating_seconds(7), std::chrono::seconds(7));
    EXPECT_EQ(saturating_seconds(u64_max), Clock::Duration::max());
    EXPECT_EQ(saturating_seconds(9'300'000'000), Clock::Duration::max());
    const Clock::TimePoint t{std::chrono::seconds(100)};
    EXPECT_EQ(saturating_add(t, Clock::Duration::max()), Clock::TimePoint::max());
    EXPECT_EQ(saturating_add(t, std::chrono::seconds(1)), t + std::chrono::seconds(1));
}

}  // namespace
}  // namespace node::rt
