#pragma once
// A throw-away system for the start-up checks: fixture /proc and /sys/class/drm folders, an
// application folder, stand-in zenity and ldconfig programs, and environment changes that are
// undone when the fixture goes away.

#include "linux_startup/prepare.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace node::test {

class StartupFixture {
public:
    StartupFixture();
    ~StartupFixture();
    StartupFixture(const StartupFixture&) = delete;
    StartupFixture& operator=(const StartupFixture&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path proc() const { return root_ / "proc"; }
    std::filesystem::path drm() const { return root_ / "drm"; }

    // Writes a file (parents created).
    void write(const std::filesystem::path& path, const std::string& text) const;
    // A process entry under the fixture /proc with its status and, when given, its command line.
    void add_process(const std::string& pid, const std::string& name, const std::string& uid,
                     std::optional<std::string> cmdline = std::nullopt) const;
    // The fixture's own status, effective user `uid` ("Uid:" line with four numbers).
    void set_own_uid(const std::string& uid) const;
    // A DRM entry with a "device/vendor" file.
    void add_card(const std::string& name, const std::string& vendor) const;

    // A stand-in ldconfig under the fixture that prints `listing` and exits with `status`; returns
    // its path.
    std::string ldconfig(const std::string& name, const std::string& listing, int status) const;

    // Puts a stand-in zenity first on PATH; each call of it records its arguments and environment.
    void install_zenity();
    // Leaves zenity off PATH entirely.
    void remove_zenity_from_path();

    struct DialogCall {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    std::vector<DialogCall> dialog_calls() const;

    // Sets or unsets a variable of the test process until the fixture ends.
    void set_env(const std::string& name, const std::optional<std::string>& value);

    linux_startup::StartupSystem system() const;
    // What the checks wrote for standard error, through system().
    const std::string& errors() const { return *errors_; }

private:
    testing::TempFolder folder_{"startup-test-"};
    std::filesystem::path root_ = folder_.path();
    std::shared_ptr<std::string> errors_ = std::make_shared<std::string>();
    std::map<std::string, std::optional<std::string>> saved_env_;
};

using testing::read_file;

}  // namespace node::test
