#include "core/time_text.hpp"

#include <cstdio>

namespace node::core {

namespace chr = std::chrono;

std::string rfc3339_utc(SystemTime t) {
    // Flooring to the day keeps the fraction non-negative for times before the epoch as well.
    const auto day = chr::floor<chr::days>(t);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss<chr::nanoseconds> clock{t - day};

    char buffer[64];
    int n = std::snprintf(
        buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()));
    std::string text(buffer, static_cast<std::size_t>(n));

    const long long nanos = clock.subseconds().count();
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n = std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            n = std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
        else
            n = std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
        text.append(buffer, static_cast<std::size_t>(n));
    }
    text += "+00:00";
    return text;
}

std::uint64_t unix_millis(SystemTime t) {
    const auto since_epoch = t.time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(chr::duration_cast<chr::milliseconds>(since_epoch).count());
}

SystemTime system_now() {
    return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now());
}

}  // namespace node::core
