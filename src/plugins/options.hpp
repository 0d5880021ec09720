#pragma once
// What the plug-in code takes from the process it runs in: the folders it scans, the variables it
// reads, the system temporary folder, the time limits and the HTTP trust. Everything is gathered in
// one value so that tests point it at temporary folders; the node uses `from_process()`.

#include "rt/timings.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace node::rt {
class BlockingPool;
}

namespace node::plugins {

struct PluginOptions {
    // PATH and HOME as the process has them; none when unset.
    std::optional<std::string> path_var;
    std::optional<std::string> home;
    // The fixed folders scanned after PATH and the home folder's ".local/bin" and "bin".
    std::vector<std::filesystem::path> system_folders{"/opt/homebrew/bin", "/usr/local/bin"};
    // The node's own executable; none when it cannot be found (nothing is then excluded as the
    // node itself).
    std::optional<std::filesystem::path> self_executable;
    // Reads one environment variable (the plug-in overrides ending in "_BIN"); none when unset.
    std::function<std::optional<std::string>(const std::string&)> variable;
    // The system temporary folder, under which the tool workspaces lie.
    std::filesystem::path temp_dir;
    // Added to the environment of every plug-in child; the node adds nothing.
    std::vector<std::pair<std::string, std::string>> child_env;
    // The manifest query limit comes from here.
    rt::Timings timings;
    // PEM certificates trusted beside the built-in roots (tests hand in their own CA).
    std::string extra_ca_pem;
    // File work that may take long (emptying a workspace, writing downloads) runs here; without a
    // pool it runs on the calling task.
    rt::BlockingPool* pool = nullptr;

    // The process's own environment, executable and temporary folder.
    static PluginOptions from_process();
};

}  // namespace node::plugins
