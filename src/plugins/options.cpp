/*
 * Fills the plug-in options from the running process, leaving whatever cannot be found unset or at
 * a fallback.
 */
#include "plugins/options.hpp"

#include <cstdlib>
#include <system_error>

namespace node::plugins {

namespace {

std::optional<std::string> process_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    // A variable that is set but empty gives an empty string, not none.
    return std::string(value);
}

}  // namespace

PluginOptions PluginOptions::from_process() {
    PluginOptions options;
    options.path_var = process_variable("PATH");
    options.home = process_variable("HOME");
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        options.self_executable = std::move(self);
    options.variable = process_variable;
    // This call sets the error code afresh, so a failed link read above does not force the
    // fallback.
    auto temp = std::filesystem::temp_directory_path(ec);
    options.temp_dir = ec ? std::filesystem::path("/tmp") : temp;
    return options;
}

}  // namespace node::plugins
