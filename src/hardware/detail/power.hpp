#pragma once
// Where the machine draws its power from, read from the kernel's power-supply class: one folder
// per supply, each with a "type" file ("Battery", "Mains", "USB", ...) and, depending on the type,
// "online" (external supplies) or "capacity" (batteries, in percent).

#include "hardware/detail/probe_roots.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace node::hardware {

struct LinuxPowerState {
    std::string power_source;  // "external", "battery" or "unknown"
    std::optional<double> battery_percent;
};

// The power source and battery charge described by `folder` (the power-supply class folder).
// "external" when an external supply is online; else "battery" when a battery is there; else
// "external" when an external supply is there, none is typed, or the folder cannot be listed; else
// (only supplies of other types, such as "UPS") "unknown". The battery percent is that of the last
// battery listed that has a numeric "capacity"; a mains-powered laptop reports it too.
LinuxPowerState linux_power_state(const std::filesystem::path& folder);

struct PowerState {
    std::optional<std::string> power_source;
    std::optional<double> battery_percent;
    std::optional<bool> low_power_mode;
};

// The machine's power state: `linux_power_state` of "class/power_supply" below the roots' "/sys".
// Linux has no system-wide low-power switch, so low_power_mode is always absent.
PowerState power_state(const ProbeRoots& roots = {});

}  // namespace node::hardware
