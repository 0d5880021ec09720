#pragma once
// How hot the machine runs, from the kernel's thermal class: the hottest "temp" reading of its
// zones, mapped to the four words the relay knows.

#include "hardware/detail/probe_roots.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace node::hardware {

// "critical" from 90 degrees Celsius, "serious" from 80, "fair" from 70, else "nominal".
std::string thermal_word(double celsius);

// The thermal state of the zones under `folder` (the thermal class folder): every entry's numeric
// "temp" counts, in millidegrees when above 1000 and in degrees otherwise; the hottest reading,
// never below 0, gives the word. Absent only when the folder cannot be listed.
std::optional<std::string> thermal_state_of(const std::filesystem::path& folder);

// `thermal_state_of` "class/thermal" below the roots' "/sys".
std::optional<std::string> linux_thermal_state(const ProbeRoots& roots = {});

}  // namespace node::hardware
