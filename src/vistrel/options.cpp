/*
 * Supplies the default variable lookup, which reads the environment at each call; a variable set
 * but empty gives an empty string, not none.
 */
#include "vistrel/options.hpp"

#include <cstdlib>

namespace node::vistrel {

std::function<std::optional<std::string>(const std::string&)>
VistrelOptions::process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
}

}  // namespace node::vistrel
