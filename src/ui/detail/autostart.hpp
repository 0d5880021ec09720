#pragma once
// Launch at login as an XDG autostart entry: "<config>/autostart/<application id>.desktop", whose
// Exec line starts this executable with a fixed argument list.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace node::ui {

// One argument of an Exec line, quoted when it holds a reserved character (Desktop Entry rules:
// double quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash inside them) and with "%"
// doubled, since a single "%" starts a field code. Fails for control characters and invalid UTF-8,
// which an entry cannot carry.
core::Result<std::string> desktop_exec_argument(std::string_view arg);

// The whole Exec value for a program and its arguments, before string-value escaping.
core::Result<std::string> desktop_exec_line(const std::vector<std::string>& argv);

// Escapes a value of the "string" type of a desktop entry: "\" becomes "\\" (so an Exec line's
// quoting backslashes are doubled in the file), line breaks and tabs their escapes, and a leading
// space "\s".
std::string desktop_escape_value(std::string_view value);

struct AutostartEntry {
    std::string name;
    std::string comment;
    std::vector<std::string> argv;  // the program, then its arguments
};

// The text of a desktop entry file that starts `entry.argv` at login.
core::Result<std::string> autostart_entry_text(const AutostartEntry& entry);

class Autostart {
public:
    // `config_dir` empty: the user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config),
    // looked up at each call. `executable` empty: this process's own executable.
    Autostart(std::string app_id, std::string name, std::string comment,
              std::vector<std::string> args, std::filesystem::path config_dir = {},
              std::filesystem::path executable = {});

    core::Result<std::filesystem::path> entry_path() const;
    // True when the entry file exists and is not switched off by "Hidden=true" or
    // "X-GNOME-Autostart-enabled=false".
    core::Result<bool> is_enabled() const;
    // Writes the entry atomically (temporary sibling, then rename), replacing an older one.
    core::Status enable() const;
    // Removes the entry; a missing entry is no error.
    core::Status disable() const;

private:
    std::string app_id_;
    std::string name_;
    std::string comment_;
    std::vector<std::string> args_;
    std::filesystem::path config_dir_;
    std::filesystem::path executable_;
};

}  // namespace node::ui
