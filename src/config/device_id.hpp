#pragma once
// The device identifier names this machine's node towards the relay and the companion service. It
// is made once, kept in "device-id" in the configuration folder and read back on every later call.

#include "config/paths.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace node::config {

// The host name as the identifier uses it: the raw name when it was read and is valid UTF-8,
// otherwise "unknown".
std::string host_name_text(const std::optional<std::string>& raw);

// The machine's host name, through host_name_text.
std::string machine_host_name();

// A new identifier: "node-", the host name, "-" and `nanos` in lowercase hexadecimal.
std::string new_device_id(std::string_view host_name, std::uint64_t nanos);

// The stored identifier, trimmed, when "device-id" holds non-blank UTF-8 text; otherwise a new one,
// written there (the folder is created; failures to create or write are ignored, so the new one is
// then used for this call only). Without a configuration folder, "node-" and the host name, not
// stored. Never fails.
std::string load_or_create_device_id(const AppDirs& dirs);
std::string load_or_create_device_id(const AppDirs& dirs, std::string_view host_name);

}  // namespace node::config
