#pragma once
// What graph runs and the graph worker probe take from outside themselves: the environment
// variables they read, the system temporary folder, where the engine is looked for, the blocking
// pool, the waits, and for tests the
// extra CA that the transfer client trusts and the variables added to the worker's environment.
// Production code uses `Environment::from_process()`; tests hand in their own values, so no test
// ever touches the user's cache folder, the real temporary folder or the process environment.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/engine_environment.hpp"
#include "rt/blocking_pool.hpp"
#include "rt/timings.hpp"

namespace node::graph {

struct Environment {
    // The value of an environment variable as bytes, or none when it is unset.
    std::function<std::optional<std::string>(const std::string& name)> variable;
    // The system temporary folder.
    std::filesystem::path temp_dir;

    // The node's own environment and temporary folder.
    static Environment from_process();
    // Only the variables given; the temporary folder `temp`.
    static Environment fixed(std::vector<std::pair<std::string, std::string>> variables,
                             std::filesystem::path temp);

    std::optional<std::string> get(const std::string& name) const {
        return variable ? variable(name) : std::nullopt;
    }
};

struct GraphContext {
    rt::BlockingPool& pool;
    Environment env = Environment::from_process();
    // Where the engine locator looks for the engine (QUORVANE_BIN, HOME, SHELL, fixed places).
    quorvane::EngineEnvironment engine_env = quorvane::EngineEnvironment::from_process();
    rt::Timings timings{};
    // PEM certificates the transfer client trusts besides the built-in roots (tests only).
    std::string extra_ca_pem{};
    // Added to the environment of the graph worker and of the probe commands (tests only: the
    // stand-in engine finds its scenario this way).
    std::vector<std::pair<std::string, std::string>> child_env{};
    // Takes the run's warnings for the node's log (a fixed file left out, and why); none drops
    // them.
    std::function<void(const std::string& message)> warn{};
};

}  // namespace node::graph
