/*
 * Reads the engine driver's settings from the process once, into a value that callers pass along.
 */
#include "quorvane/engine_environment.hpp"

#include "core/private_folder.hpp"

#include <cstdlib>
#include <system_error>

namespace node::quorvane {

namespace {

// An unset variable gives nullopt, while one set to nothing gives an empty string.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

EngineEnvironment EngineEnvironment::from_process() {
    EngineEnvironment env;
    env.quorvane_bin = variable("QUORVANE_BIN");
    env.home = variable("HOME");
    env.shell = variable("SHELL");
    env.keep_failed_asr = variable("QUORVANE_NODE_KEEP_FAILED_ASR");
    // The error_code form reports failure without throwing a filesystem error, so /tmp can step
    // in.
    std::error_code ec;
    env.temp_dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        env.temp_dir = "/tmp";
    return env;
}

std::filesystem::path node_work_folder(const EngineEnvironment& env) {
    return core::node_work_folder(env.temp_dir);
}

}  // namespace node::quorvane
