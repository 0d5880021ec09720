/*
 * Reads the power supply class folder to tell whether the machine runs on external power or
 * battery, and how full the battery is. Each entry's "type" file sorts it as battery, external or
 * other, and flags gathered over the whole folder decide the source afterwards, so the order of
 * entries does not affect it. A folder that cannot be listed counts as external power.
 */
#include "hardware/detail/power.hpp"

#include "core/text.hpp"
#include "hardware/detail/sys_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace node::hardware {

namespace {

constexpr std::array<std::string_view, 6> external_types = {"Mains",  "USB",        "USB_C",
                                                            "USB_PD", "USB_PD_DRP", "Wireless"};

std::optional<std::string> trimmed_file(const fs::path& path) {
    auto text = read_text(path);
    if (!text)
        return std::nullopt;
    return std::string(core::trim(*text));
}

}  // namespace

LinuxPowerState linux_power_state(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return {"external", std::nullopt};

    bool typed_seen = false;
    bool battery_seen = false;
    bool external_seen = false;
    bool external_online = false;
    std::optional<double> battery_percent;
    for (fs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec)
            break;
        const fs::path supply = entries->path();
        auto type = trimmed_file(supply / "type");
        // Entries without a readable type do not count as typed, so they cannot turn the answer
        // into "unknown".
        if (!type || type->empty())
            continue;
        typed_seen = true;
        if (*type == "Battery") {
            battery_seen = true;
            auto capacity = trimmed_file(supply / "capacity");
            battery_percent = capacity ? parse_float(*capacity) : std::nullopt;
        } else if (std::find(external_types.begin(), external_types.end(), *type) !=
                   external_types.end()) {
            external_seen = true;
            if (trimmed_file(supply / "online") == "1")
                external_online = true;
        }
    }

    // An online external supply outweighs a battery. A battery with its adapter offline gives
    // "battery", an offline adapter alone still gives "external", and "unknown" is left for
    // folders whose typed entries are neither kind.
    std::string source;
    if (external_online)
        source = "external";
    else if (battery_seen)
        source = "battery";
    else if (external_seen || !typed_seen)
        source = "external";
    else
        source = "unknown";
    return {std::move(source), battery_percent};
}

PowerState power_state(const ProbeRoots& roots) {
    LinuxPowerState state = linux_power_state(roots.sys / "class/power_supply");
    // Low power mode is not probed here, so that value stays absent.
    return {std::move(state.power_source), state.battery_percent, std::nullopt};
}

}  // namespace node::hardware
