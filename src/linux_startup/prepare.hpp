#pragma once
// The Linux start-up checks, run first of all, before any part of the desktop shell or the runtime
// exists: the GIO modules of the application folder, the refusal to run as root, the warning about
// another running node, and the renderer switch on NVIDIA systems without the EGL/GBM bridge.
// Only the root refusal ends the process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace node::linux_startup {

inline constexpr std::string_view message_prefix = "quor.vane node: ";
inline constexpr std::string_view root_refusal_message =
    "quor.vane node must not be run with sudo.\n\nLaunch `quor.vane-node` as your signed-in "
    "desktop user.";
inline constexpr std::string_view root_dialog_title = "--title=quor.vane node";
inline constexpr std::string_view other_instance_dialog_title =
    "--title=quor.vane node is already running";
// Carries its own prefix and final line break.
inline constexpr std::string_view renderer_notice =
    "quor.vane node: NVIDIA EGL/GBM bridge not found; using the compatible WebKit renderer.\n"
    "For accelerated rendering on Ubuntu, install: sudo apt install libnvidia-egl-gbm1\n";
inline constexpr std::string_view bridge_library = "libnvidia-egl-gbm.so.1";

// The warning about another running node with its process id and command line's first argument.
std::string other_instance_message(std::uint32_t pid, std::string_view detail);

// What the checks look at and how they speak. The process's own view by default; tests point the
// folders at fixtures, put a stand-in zenity on PATH and catch what goes to standard error.
struct StartupSystem {
    std::filesystem::path proc_root = "/proc";
    std::filesystem::path drm_root = "/sys/class/drm";
    // Tried in this order with "-p"; a bare name is looked up on PATH.
    std::vector<std::string> ldconfig_candidates = {"/sbin/ldconfig", "/usr/sbin/ldconfig",
                                                    "ldconfig"};
    std::uint32_t own_pid = 0;  // 0: this process's id
    // Receives each line for standard error whole; empty: standard error itself.
    std::function<void(std::string_view)> write_error;

    static StartupSystem from_process();
};

// Runs the four checks in order. Returns when start-up may go on; as root it ends the process
// with status 1 after the message and the error dialog.
void prepare(const StartupSystem& system = StartupSystem::from_process());

// Writes `message` with the prefix to standard error, shows it in a zenity error dialog, waits for
// the dialog (every failure of it ignored) and exits with status 1.
[[noreturn]] void fatal(std::string_view message,
                        const StartupSystem& system = StartupSystem::from_process());

// True when the first "card" entry of the DRM folder, in listing order, whose "device/vendor"
// reads as the NVIDIA id exists.
bool has_nvidia_card(const std::filesystem::path& drm_root);

// True when one of the candidates runs with "-p", succeeds and lists the bridge library.
bool has_egl_gbm_bridge(const std::vector<std::string>& ldconfig_candidates);

}  // namespace node::linux_startup
