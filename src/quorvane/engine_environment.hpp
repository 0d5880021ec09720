#pragma once
// What the engine driver reads from the world around it: a few environment variables, the system
// temporary folder and the fixed places where the engine may be installed. Every operation takes
// one of these, defaulting to the process's own, so tests can point the driver at a stand-in
// engine and a private temporary folder without touching the real /usr/local/bin or the home
// folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace node::quorvane {

struct EngineEnvironment {
    // Raw values of the variables (bytes as the environment holds them); none when unset.
    std::optional<std::string> quorvane_bin;     // QUORVANE_BIN
    std::optional<std::string> home;             // HOME
    std::optional<std::string> shell;            // SHELL
    std::optional<std::string> keep_failed_asr;  // QUORVANE_NODE_KEEP_FAILED_ASR
    // The system temporary folder; the node work folder lies inside it.
    std::filesystem::path temp_dir;
    // The installation places tried before the home folder ones, in order.
    std::vector<std::string> system_paths = {"/usr/local/bin/quor.vane",
                                             "/opt/homebrew/bin/quor.vane"};
    // The search program started by its absolute path with the argument "quor.vane".
    std::string which_program = "/usr/bin/which";
    // The login shell used when SHELL is unset or not valid UTF-8.
    std::string default_shell = "/bin/zsh";

    // The process's environment and temporary folder, read now.
    static EngineEnvironment from_process();
};

// The node work folder in the system temporary folder (see core::node_work_folder).
std::filesystem::path node_work_folder(
    const EngineEnvironment& env = EngineEnvironment::from_process());

}  // namespace node::quorvane
