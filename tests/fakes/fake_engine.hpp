#pragma once
// Test side of the stand-in engine (fake_engine.cpp): a private folder holding a scenario and
// the call log, the environment that points the stand-in at them, and the logged calls read back.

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

// The built stand-in engine, and the folder that holds it (put it first on PATH to make the
// bare name "quor.vane" find it).
inline const char* fake_engine_path() {
    return NODE_FAKE_ENGINE_PATH;
}
inline const char* fake_engine_dir() {
    return NODE_FAKE_ENGINE_DIR;
}

class FakeEngine {
public:
    explicit FakeEngine(std::string_view scenario) {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("fake-engine-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        set_scenario(scenario);
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;
    ~FakeEngine() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void set_scenario(std::string_view scenario) {
        std::ofstream(scenario_path(), std::ios::trunc) << scenario;
    }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path scenario_path() const { return dir_ / "scenario"; }
    std::filesystem::path log_path() const { return dir_ / "calls.log"; }

    // For a Command's added variables.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"FAKE_ENGINE_SCENARIO", scenario_path().string()},
                {"FAKE_ENGINE_LOG", log_path().string()}};
    }
    // For code that starts the engine with the node's own environment.
    void export_env() const {
        for (const auto& [name, value] : env())
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Every call so far, each as its argument list.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(log_path());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> args;
            if (!line.empty()) {
                std::string arg;
                for (std::size_t i = 0; i < line.size(); ++i) {
                    char c = line[i];
                    if (c == '\t') {
                        args.push_back(std::move(arg));
                        arg.clear();
                    } else if (c == '\\' && i + 1 < line.size()) {
                        char e = line[++i];
                        arg += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
                    } else {
                        arg += c;
                    }
                }
                args.push_back(std::move(arg));
            }
            out.push_back(std::move(args));
        }
        return out;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace node::test
