#include "linux_startup/prepare.hpp"

#include "core/text.hpp"
#include "core/version.hpp"
#include "core/whole_file.hpp"
#include "linux_startup/detail/existing_node.hpp"
#include "linux_startup/detail/gio_modules.hpp"
#include "linux_startup/detail/status_file.hpp"
#include "proc/run_blocking.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace node::linux_startup {

namespace {

void write_line(const StartupSystem& system, std::string_view text) {
    // A hook, when set, replaces standard error altogether. Otherwise the text is written by
    // length, since a string_view need not end in NUL.
    if (system.write_error) {
        system.write_error(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void report(const StartupSystem& system, std::string_view message) {
    std::string line(message_prefix);
    line += message;
    line += '\n';
    write_line(system, line);
}

// Shows a zenity dialog and waits until it is closed. The dialog is a system program and must load
// the system's GIO modules, not the application folder's, so the two GIO variables are taken out
// of its environment. A missing or failing zenity is ignored.
void show_dialog(std::string_view kind, std::string_view title, std::string_view text) {
    proc::Command dialog("zenity",
                         {std::string(kind), std::string(title), "--text", std::string(text)});
    dialog.env_remove = {"GIO_MODULE_DIR", "GIO_EXTRA_MODULES"};
    dialog.stdout_mode = proc::Stdio::null;
    dialog.stderr_mode = proc::Stdio::null;
    (void)proc::run_blocking(dialog);
}

// Changing the environment can only fail for want of memory or for a malformed name; the process
// cannot go on sensibly then.
void set_env(const char* name, const std::string& value) {
    if (::setenv(name, value.c_str(), 1) != 0) {
        std::fprintf(stderr, "%scannot set %s: %s\n", std::string(message_prefix).c_str(), name,
                     std::strerror(errno));
        std::abort();
    }
}

// Without APPDIR, or without a module folder in it, both variables stay as they were and GIO keeps
// its usual search.
void export_gio_modules() {
    const char* app_dir = std::getenv("APPDIR");
    if (app_dir == nullptr)
        return;
    const auto modules = bundled_gio_module_dir(app_dir);
    if (!modules)
        return;
    set_env("GIO_MODULE_DIR", modules->string());
    set_env("GIO_EXTRA_MODULES", modules->string());
}

void warn_about_other_node(const StartupSystem& system, std::uint32_t own_uid) {
    // An own_pid of 0 means that the real id is asked for; another value lets the caller choose
    // which process is left out.
    const std::uint32_t own_pid =
        system.own_pid != 0 ? system.own_pid : static_cast<std::uint32_t>(::getpid());
    const auto other = existing_node_process(own_pid, own_uid, system.proc_root);
    if (!other)
        return;
    const std::string message = other_instance_message(other->pid, other->detail);
    // Reported before the dialog, so the message is out even when zenity is missing. The start
    // goes on once the dialog is closed.
    report(system, message);
    show_dialog("--warning", other_instance_dialog_title, message);
}

bool is_nvidia_vendor(std::string_view text) {
    const std::string_view trimmed = core::trim(text);
    // The fixed length keeps the index in the loop within the text. Letters are folded there, so
    // "0x10DE" matches too.
    if (trimmed.size() != 6)
        return false;
    static constexpr std::string_view id = "0x10de";
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = trimmed[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != id[i])
            return false;
    }
    return true;
}

void switch_renderer(const StartupSystem& system) {
    // The folder scan comes before the ldconfig child processes, so those run just on machines
    // with a matching card.
    if (!has_nvidia_card(system.drm_root))
        return;
    if (has_egl_gbm_bridge(system.ldconfig_candidates))
        return;
    // A value set by the user, even an empty one, is theirs to keep.
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr)
        return;
    set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    write_line(system, renderer_notice);
}

}  // namespace

std::string other_instance_message(std::uint32_t pid, std::string_view detail) {
    std::string text =
        "Another quor.vane node is already running (PID " + std::to_string(pid) + "):\n";
    text += detail;
    text +=
        "\n\nIts window will be brought forward. If no window appears or the running copy is "
        "older, stop it with:\n\npkill -x quor.vane-node\npkill -x quor-vane-node\n\nThen launch "
        "`quor.vane-node` ";
    text += core::product_version;
    text += " again.";
    return text;
}

StartupSystem StartupSystem::from_process() {
    return StartupSystem{};
}

bool has_nvidia_card(const fs::path& drm_root) {
    std::error_code ec;
    fs::directory_iterator it(drm_root, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const std::string name = core::decode_utf8_lossy(it->path().filename().string());
        if (!name.starts_with("card"))
            continue;
        const auto vendor = core::read_whole_file(it->path() / "device" / "vendor");
        if (vendor && is_nvidia_vendor(*vendor))
            return true;
    }
    return false;
}

bool has_egl_gbm_bridge(const std::vector<std::string>& ldconfig_candidates) {
    // A program that cannot run or fails is passed over, and a successful listing without the
    // library still lets the next candidate decide. With no match in the end, the bridge counts as
    // missing.
    for (const std::string& program : ldconfig_candidates) {
        proc::Command listing(program, {"-p"});
        listing.stderr_mode = proc::Stdio::null;
        const auto out = proc::run_blocking(listing);
        if (!out || !out->status.success())
            continue;
        if (core::decode_utf8_lossy(out->out).find(bridge_library) != std::string::npos)
            return true;
    }
    return false;
}

// Does not return. The dialog holds the process until it is closed, and std::exit then leaves the
// callers' local objects undestroyed.
void fatal(std::string_view message, const StartupSystem& system) {
    report(system, message);
    show_dialog("--error", root_dialog_title, message);
    std::fflush(nullptr);
    std::exit(1);
}

void prepare(const StartupSystem& system) {
    export_gio_modules();

    const auto status = core::read_whole_file(system.proc_root / "self" / "status");
    const auto uid = status ? effective_uid_from_status(*status) : std::nullopt;
    if (uid) {
        if (*uid == 0)
            fatal(root_refusal_message, system);
        warn_about_other_node(system, *uid);
    }

    switch_renderer(system);
}

}  // namespace node::linux_startup
