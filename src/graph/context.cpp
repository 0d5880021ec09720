/*
 * Builds an Environment in two ways: one reads the live process, the other answers from a fixed
 * table. Both fill the same callable, so callers look variables up alike.
 */
#include "graph/context.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>

namespace node::graph {

Environment Environment::from_process() {
    Environment env;
    env.variable = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        // A variable set to an empty string still yields a value; only an unset one gives nullopt.
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
    std::error_code ec;
    env.temp_dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        env.temp_dir = "/tmp";
    return env;
}

Environment Environment::fixed(std::vector<std::pair<std::string, std::string>> variables,
                               std::filesystem::path temp) {
    // Copies of the returned callable share this one table, which lives as long as the last of
    // them.
    auto values =
        std::make_shared<std::map<std::string, std::string>>(variables.begin(), variables.end());
    Environment env;
    env.variable = [values](const std::string& name) -> std::optional<std::string> {
        auto it = values->find(name);
        if (it == values->end())
            return std::nullopt;
        return it->second;
    };
    env.temp_dir = std::move(temp);
    return env;
}

}  // namespace node::graph
