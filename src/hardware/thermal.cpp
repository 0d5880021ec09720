/*
 * Maps the hottest thermal zone reading to one of four words. Entries without a readable, numeric
 * "temp", such as cooling devices, are passed over, so one bad zone does not hide the others.
 */
#include "hardware/detail/thermal.hpp"

#include "core/text.hpp"
#include "hardware/detail/sys_text.hpp"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace node::hardware {

std::string thermal_word(double celsius) {
    if (celsius >= 90)
        return "critical";
    if (celsius >= 80)
        return "serious";
    if (celsius >= 70)
        return "fair";
    return "nominal";
}

std::optional<std::string> thermal_state_of(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return std::nullopt;
    // Starting at 0 means that a folder without usable readings gives "nominal" and not an absent
    // value.
    double hottest = 0;
    for (fs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec)
            break;
        auto text = read_text(entries->path() / "temp");
        if (!text)
            continue;
        auto reading = parse_float(core::trim(*text));
        if (!reading)
            continue;
        // 45000 becomes 45 degrees, while 85 is taken as it is.
        double celsius = *reading > 1000 ? *reading / 1000 : *reading;
        hottest = std::max(hottest, celsius);
    }
    return thermal_word(hottest);
}

std::optional<std::string> linux_thermal_state(const ProbeRoots& roots) {
    return thermal_state_of(roots.sys / "class/thermal");
}

}  // namespace node::hardware
