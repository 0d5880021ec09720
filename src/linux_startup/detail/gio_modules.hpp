#pragma once
// The GIO module folder of a self-contained application folder: the web view takes its GIO
// modules (TLS among them) from there instead of from the system.

#include <filesystem>
#include <optional>

namespace node::linux_startup {

// The first existing folder of: A/usr/lib/aarch64-linux-gnu/gio/modules, A/usr/lib/gio/modules,
// then E/gio/modules for every entry E of A/usr/lib in ascending path order. None when there is
// no such folder.
std::optional<std::filesystem::path> bundled_gio_module_dir(const std::filesystem::path& app_dir);

}  // namespace node::linux_startup
