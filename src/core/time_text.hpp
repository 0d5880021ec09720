#pragma once
// Wall-clock times as the relay reads them: RFC 3339 text in UTC and whole milliseconds since the
// Unix epoch.

#include <chrono>
#include <cstdint>
#include <string>

namespace node::core {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// `t` as RFC 3339 text in UTC, "2026-12-26T20:54:51.250+00:00": the offset is always written as
// "+00:00", never as "Z", and the fraction of the second gets as many digits as it needs to be
// exact, in groups of three (3, 6 or 9 digits), and none at all when it is zero. A nanosecond time
// point spans the years 1678 to 2261, all of which RFC 3339 can write.
std::string rfc3339_utc(SystemTime t);

// Milliseconds since the Unix epoch: the whole seconds times 1000 plus the whole milliseconds of
// the fraction; 0 for a time before the epoch.
std::uint64_t unix_millis(SystemTime t);

// The wall clock now, at the clock's own resolution.
SystemTime system_now();

}  // namespace node::core
