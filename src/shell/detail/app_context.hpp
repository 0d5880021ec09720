#pragma once
// The build-time application context: the names, identifier and version of the application and its
// one window. It is unpacked once, before the shell is built, on a short-lived thread of its own.

#include "core/error.hpp"
#include "core/version.hpp"

#include <string>

namespace node::shell {

struct WindowContext {
    std::string label = "main";
    std::string page = "index.html";
    int width = 920;
    int height = 760;
    int min_width = 720;
    int min_height = 600;
    int max_width = 1280;  // no maximum height
};

struct AppContext {
    std::string product_name = "quor.vane node";  // also the window title
    std::string executable_name = "quor.vane-node";
    std::string package_name = "quor-vane-node";
    std::string description = "quor.vane node — a generation node for the quor.vane relay";
    std::string identifier = "com.quor.vane.node";
    std::string version = core::product_version;
    WindowContext window;
};

// The context as built into this executable; fails when it does not hold together (no identifier,
// no page, sizes that contradict each other).
core::Result<AppContext> generate_context();

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

// Runs `make` on a new thread with an 8 MiB stack and waits for it. Fails with "unable to create
// thread with 8MiB stack" (kind Errc::context_thread_not_created) when the thread cannot be made;
// otherwise gives what `make` gave.
core::Result<AppContext> unpack_on_context_thread(core::Result<AppContext> (*make)());

}  // namespace node::shell
