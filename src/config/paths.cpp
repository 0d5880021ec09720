/*
 * Turns environment variables and the user database into one optional configuration folder, then
 * derives the other locations from it. PathEnvironment gathers the inputs, resolve_config_dir
 * chooses between them, and AppDirs keeps the outcome. A failed resolution is stored as an empty
 * optional, which config_dir turns back into the same error text for each path function.
 */
#include "config/paths.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace node::config {
namespace {

namespace fs = std::filesystem;

// Copied at once, because later changes to the environment may invalidate the pointer getenv
// returns.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> user_database_home_of_process() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to suggest; 16384 bytes is then the first size tried.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops at 1 MiB: 16384 reaches it after six doublings, and a further ERANGE then
        // counts as no entry.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr)
            return std::nullopt;
        // pw_dir points into the local buffer, so the text must be copied before returning.
        return std::string(found->pw_dir);
    }
}

std::optional<fs::path> home_folder(const PathEnvironment& env) {
    if (env.home && !env.home->empty())
        return fs::path(*env.home);
    // Calling an empty std::function would throw, so it is tested first.
    if (!env.user_database_home)
        return std::nullopt;
    auto from_database = env.user_database_home();
    if (!from_database || from_database->empty())
        return std::nullopt;
    return fs::path(*from_database);
}

core::Result<fs::path> joined(const AppDirs& dirs, std::string_view name) {
    NODE_TRY(fs::path dir, config_dir(dirs));
    return dir / name;
}

}  // namespace

PathEnvironment PathEnvironment::from_process() {
    // The lookup is stored, not called, so the user database is read only if resolution gets past
    // HOME.
    return PathEnvironment{
        .xdg_config_home = env_value("XDG_CONFIG_HOME"),
        .home = env_value("HOME"),
        .user_database_home = user_database_home_of_process,
    };
}

core::Result<fs::path> resolve_config_dir(const PathEnvironment& env) {
    if (env.xdg_config_home) {
        fs::path base(*env.xdg_config_home);
        // An empty or relative value is not absolute and falls through to the home folder. HOME
        // "/home/u" then gives "/home/u/.config/" and the identifier.
        if (base.is_absolute())
            return base / app_identifier;
    }
    if (auto home = home_folder(env))
        return *home / ".config" / app_identifier;
    return core::Error(std::string(unknown_path_message));
}

AppDirs AppDirs::from_process() {
    return from_environment(PathEnvironment::from_process());
}

AppDirs AppDirs::from_environment(const PathEnvironment& env) {
    auto dir = resolve_config_dir(env);
    if (!dir.ok())
        return unknown();
    return AppDirs(std::move(dir).value());
}

AppDirs AppDirs::at(fs::path config_dir) {
    return AppDirs(std::move(config_dir));
}

AppDirs AppDirs::unknown() {
    return AppDirs(std::nullopt);
}

core::Result<fs::path> config_dir(const AppDirs& dirs) {
    if (!dirs.config_folder())
        return core::Error(std::string(unknown_path_message));
    return *dirs.config_folder();
}

core::Result<fs::path> preferences_path(const AppDirs& dirs) {
    return joined(dirs, preferences_file_name);
}
core::Result<fs::path> auth_path(const AppDirs& dirs) {
    return joined(dirs, auth_file_name);
}
core::Result<fs::path> device_id_path(const AppDirs& dirs) {
    return joined(dirs, device_id_file_name);
}
core::Result<fs::path> credentials_path(const AppDirs& dirs) {
    return joined(dirs, credentials_file_name);
}
core::Result<fs::path> runtime_dir(const AppDirs& dirs) {
    return joined(dirs, runtime_folder_name);
}

}  // namespace node::config
