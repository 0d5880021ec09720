#pragma once
// A private folder tree standing in for the machine a plug-in test runs on: PATH folders, a home
// folder, the system plug-in folder and the system temporary folder, all inside one temporary
// folder, plus the stand-in plug-ins and their scenario. `options()` points the plug-in code at it.

#include "fakes/fake_plugin.hpp"
#include "plugins/options.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace node::plugins::testing {

namespace fs = std::filesystem;

class Sandbox {
public:
    Sandbox() { fs::create_directories(temp_dir()); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& root() const { return root_.path(); }
    fs::path folder(const std::string& name) const { return root() / name; }
    fs::path home() const { return root() / "home"; }
    fs::path system_folder() const { return root() / "system-bin"; }
    fs::path temp_dir() const { return root() / "tmp"; }
    fs::path workspace(const std::string& tool_id) const {
        return temp_dir() / "quor-vane-node" / "tools" / tool_id;
    }

    test::FakePlugins& fakes() { return fakes_; }
    // The stand-in installed as folder(folder_name)/name.
    fs::path install(const std::string& folder_name, const std::string& name, bool copy = false) {
        return test::FakePlugins::install(folder(folder_name), name, copy);
    }

    // The variables the override lookup sees.
    std::map<std::string, std::string>& variables() { return *variables_; }

    // PATH holds `path_folders` (sandbox folder names, ":"-joined); HOME is the sandbox home.
    PluginOptions options(const std::vector<std::string>& path_folders = {"bin-a"}) const {
        PluginOptions o;
        std::string path;
        for (std::size_t i = 0; i < path_folders.size(); ++i) {
            if (i > 0)
                path += ":";
            path += folder(path_folders[i]).string();
        }
        o.path_var = path;
        o.home = home().string();
        o.system_folders = {system_folder()};
        o.self_executable = fs::read_symlink("/proc/self/exe");
        o.variable = [vars = variables_](const std::string& name) -> std::optional<std::string> {
            auto it = vars->find(name);
            if (it == vars->end())
                return std::nullopt;
            return it->second;
        };
        o.temp_dir = temp_dir();
        o.child_env = fakes_.env();
        // Generous: the stand-in answers at once; only the hang test shortens it.
        o.timings.plugin_manifest_query = std::chrono::seconds(10);
        return o;
    }

private:
    node::testing::TempFolder root_{"plugins-test-"};
    test::FakePlugins fakes_;
    std::shared_ptr<std::map<std::string, std::string>> variables_ =
        std::make_shared<std::map<std::string, std::string>>();
};

}  // namespace node::plugins::testing
