#include "core/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace node::core {
namespace {

using namespace std::chrono;

SystemTime at(sys_days day, nanoseconds since_midnight = nanoseconds(0)) {
    return SystemTime(day) + since_midnight;
}

struct TimeCase {
    SystemTime time;
    std::string text;
};

// The offset is always "+00:00" and the fraction takes the fewest groups of three digits that
// show it exactly, none when it is zero; times before the epoch count forward from their day.
TEST(TimeTextTest, Rfc3339ShowsTheFractionInGroupsOfThree) {
    const sys_days day = 2026y / December / 26;
    const auto clock = hours(20) + minutes(54) + seconds(51);
    const TimeCase cases[] = {
        {at(day, clock), "2026-12-26T20:54:51+00:00"},
        {at(day, clock + milliseconds(250)), "2026-12-26T20:54:51.250+00:00"},
        {at(day, clock + milliseconds(5)), "2026-12-26T20:54:51.005+00:00"},
        {at(day, clock + microseconds(250001)), "2026-12-26T20:54:51.250001+00:00"},
        {at(day, clock + microseconds(1)), "2026-12-26T20:54:51.000001+00:00"},
        {at(day, clock + nanoseconds(123456789)), "2026-12-26T20:54:51.123456789+00:00"},
        {at(day, clock + nanoseconds(1)), "2026-12-26T20:54:51.000000001+00:00"},
        {at(day, clock + nanoseconds(100)), "2026-12-26T20:54:51.000000100+00:00"},
        {SystemTime(), "1970-01-01T00:00:00+00:00"},
        {at(2024y / February / 29, hours(23) + minutes(59) + seconds(59)),
         "2024-02-29T23:59:59+00:00"},
        {SystemTime() - milliseconds(1), "1969-12-31T23:59:59.999+00:00"},
        {at(1700y / March / 1, hours(6)), "1700-03-01T06:00:00+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_utc(c.time), c.text);
}

// Milliseconds since the epoch drop the sub-millisecond rest and read 0 before the epoch.
TEST(TimeTextTest, UnixMillisTruncatesAndStopsAtTheEpoch) {
    EXPECT_EQ(unix_millis(SystemTime()), 0u);
    EXPECT_EQ(unix_millis(SystemTime(seconds(1'700'000'000) + microseconds(123999))),
              1'700'000'000'123u);
    EXPECT_EQ(unix_millis(SystemTime() - nanoseconds(1)), 0u);
    EXPECT_EQ(unix_millis(SystemTime() - hours(24)), 0u);
}

// The current time formats as a UTC text of this millennium.
TEST(TimeTextTest, SystemNowIsUtcText) {
    std::string now = rfc3339_utc(system_now());
    EXPECT_EQ(now.substr(0, 1), "2");
    EXPECT_TRUE(now.ends_with("+00:00")) << now;
}

}  // namespace
}  // namespace node::core
