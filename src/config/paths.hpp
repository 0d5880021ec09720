#pragma once
// Where the node keeps its own files: the per-user configuration folder of the application
// identifier, and the files and folders inside it. Nothing here creates or reads a file.

#include "core/error.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace node::config {

inline constexpr std::string_view app_identifier = "com.quor.vane.node";

// The failure text of every path operation when there is no configuration folder.
inline constexpr std::string_view unknown_path_message = "unknown path";

inline constexpr std::string_view preferences_file_name = "node-config.json";
inline constexpr std::string_view auth_file_name = "auth.json";
inline constexpr std::string_view device_id_file_name = "device-id";
inline constexpr std::string_view credentials_file_name = "vistrel-executor-credentials.json";
inline constexpr std::string_view runtime_folder_name = "runtime";

// The inputs of the folder resolution, so that tests can point it at a temporary folder instead of
// the real home.
struct PathEnvironment {
    std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME, when set
    std::optional<std::string> home;             // HOME, when set
    // The home folder of the current user's entry in the user database; asked only when HOME is
    // unset or empty. An empty function means there is no such entry.
    std::function<std::optional<std::string>()> user_database_home;

    // The process's own environment and user database entry.
    static PathEnvironment from_process();
};

// The configuration folder for `env`: XDG_CONFIG_HOME when it is an absolute path, else the home
// folder followed by ".config"; then the application identifier as one folder name. Fails with
// "unknown path" when neither gives a base.
core::Result<std::filesystem::path> resolve_config_dir(const PathEnvironment& env);

// The application's view of its folders, resolved once. Every node operation that keeps a file
// takes one of these; the shell makes it from the process, tests make it from a temporary folder.
class AppDirs {
public:
    static AppDirs from_process();
    static AppDirs from_environment(const PathEnvironment& env);
    // A configuration folder given directly.
    static AppDirs at(std::filesystem::path config_dir);
    // No configuration folder at all.
    static AppDirs unknown();

    const std::optional<std::filesystem::path>& config_folder() const { return config_dir_; }

private:
    explicit AppDirs(std::optional<std::filesystem::path> dir) : config_dir_(std::move(dir)) {}
    std::optional<std::filesystem::path> config_dir_;
};

// The configuration folder, or "unknown path". Creates nothing.
core::Result<std::filesystem::path> config_dir(const AppDirs& dirs);
// The configuration folder joined with one fixed name; they neither check nor create anything and
// fail as config_dir does.
core::Result<std::filesystem::path> preferences_path(const AppDirs& dirs);
core::Result<std::filesystem::path> auth_path(const AppDirs& dirs);
core::Result<std::filesystem::path> device_id_path(const AppDirs& dirs);
core::Result<std::filesystem::path> credentials_path(const AppDirs& dirs);
core::Result<std::filesystem::path> runtime_dir(const AppDirs& dirs);

}  // namespace node::config
