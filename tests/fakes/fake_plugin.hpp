#pragma once
// Test side of the stand-in tool plug-in (fake_plugin.cpp): installs copies or links of it under
// "quor-<name>" file names, writes the scenario they read, and reads back the calls they logged.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace node::test {

inline const char* fake_plugin_path() {
    return NODE_FAKE_PLUGIN_PATH;
}

class FakePlugins {
public:
    FakePlugins() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("fake-plugins-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        set_scenario("{}");
    }
    FakePlugins(const FakePlugins&) = delete;
    FakePlugins& operator=(const FakePlugins&) = delete;
    ~FakePlugins() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void set_scenario(std::string_view scenario) {
        std::ofstream(scenario_path(), std::ios::trunc) << scenario;
    }
    std::filesystem::path scenario_path() const { return dir_ / "scenario.json"; }
    std::filesystem::path log_path() const { return dir_ / "calls.log"; }

    // The stand-in at folder/name (the folder is created): a symbolic link to it, or a copy.
    static std::filesystem::path install(const std::filesystem::path& folder,
                                         const std::string& name, bool copy = false) {
        std::filesystem::create_directories(folder);
        auto target = folder / name;
        if (copy) {
            std::filesystem::copy_file(fake_plugin_path(), target,
                                       std::filesystem::copy_options::overwrite_existing);
        } else {
            std::filesystem::create_symlink(fake_plugin_path(), target);
        }
        return target;
    }

    // The variables that point the stand-in at the scenario and the log.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"FAKE_PLUGIN_SCENARIO", scenario_path().string()},
                {"FAKE_PLUGIN_LOG", log_path().string()}};
    }

    // Every call so far: the file name it was started under, then its arguments.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(log_path());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::stringstream s(line);
            std::string field;
            while (std::getline(s, field, '\t'))
                fields.push_back(field);
            out.push_back(std::move(fields));
        }
        return out;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace node::test
