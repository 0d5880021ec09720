#include "linux_startup/startup_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace node::test {

StartupFixture::StartupFixture() {
    fs::create_directories(root_ / "proc" / "self");
    fs::create_directories(root_ / "drm");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "dialogs");
    set_own_uid("1000");
}

// This body runs before the members are destroyed, so PATH stops naming the fixture's folder while
// that folder's owner still exists.
StartupFixture::~StartupFixture() {
    for (const auto& [name, value] : saved_env_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void StartupFixture::write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    // Replaces earlier content, which lets a test override the status written by the constructor.
    // Binary mode and the string's own length keep NUL bytes in command lines. The stream closes
    // on return, so a script is complete before it is run.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void StartupFixture::add_process(const std::string& pid, const std::string& name,
                                 const std::string& uid, std::optional<std::string> cmdline) const {
    // The real, effective, saved and file system user are all the same here. The lines between
    // name and user make a reader find "Uid:" by its label and not by its position.
    write(proc() / pid / "status", "Name:\t" + name +
                                       "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + uid + "\t" +
                                       uid + "\t" + uid + "\t" + uid + "\n");
    if (cmdline)
        write(proc() / pid / "cmdline", *cmdline);
}

void StartupFixture::set_own_uid(const std::string& uid) const {
    write(proc() / "self" / "status",
          "Name:\tquor.vane-node\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n");
}

void StartupFixture::add_card(const std::string& name, const std::string& vendor) const {
    write(drm() / name / "device" / "vendor", vendor);
}

std::string StartupFixture::ldconfig(const std::string& name, const std::string& listing,
                                     int status) const {
    const fs::path path = root_ / "tools" / name;
    // The listing goes into its own file, so its tabs, quotes and arrows need no shell escaping in
    // the script.
    write(root_ / "tools" / (name + ".txt"), listing);
    // Any first argument but -p exits with 9 and prints nothing, so a caller that asks in another
    // way gets a failing tool.
    write(path, "#!/bin/sh\n[ \"$1\" = -p ] || exit 9\ncat '" +
                    (root_ / "tools" / (name + ".txt")).string() + "'\nexit " +
                    std::to_string(status) + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
}

void StartupFixture::install_zenity() {
    const fs::path dialogs = root_ / "dialogs";
    // The number is the count of files already in the folder. A call leaves two files, so the
    // first call is 0, the second 2, the third 4. NUL separators keep arguments and variables that
    // contain line breaks in one piece.
    write(root_ / "bin" / "zenity", "#!/bin/sh\nn=$(ls '" + dialogs.string() +
                                        "' | wc -l)\nfor a in \"$@\"; do printf '%s\\0' "
                                        "\"$a\"; done > '" +
                                        dialogs.string() + "'/call-$n.args\nenv -0 > '" +
                                        dialogs.string() + "'/call-$n.env\n");
    fs::permissions(root_ / "bin" / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the fixture's folder because the script itself needs ls, wc and
    // env.
    set_env("PATH", (root_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
}

void StartupFixture::remove_zenity_from_path() {
    // Only the fixture's empty folder: no zenity, and the shell scripts still find /bin/sh by path.
    fs::create_directories(root_ / "empty");
    set_env("PATH", (root_ / "empty").string());
}

std::vector<StartupFixture::DialogCall> StartupFixture::dialog_calls() const {
    std::vector<DialogCall> calls;
    // Steps by two to match the script's numbering and stops at the first number without an
    // arguments file.
    for (int n = 0;; n += 2) {
        const fs::path args = root_ / "dialogs" / ("call-" + std::to_string(n) + ".args");
        if (!fs::exists(args))
            break;
        DialogCall call;
        std::string text = read_file(args);
        // Cuts at each NUL: in "--error\0--text\0" the first piece ends at 7 and the next starts
        // at 8. This relies on the last entry ending with a NUL too, as the script writes it.
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t end = text.find('\0', pos);
            call.args.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        const std::string env =
            read_file(root_ / "dialogs" / ("call-" + std::to_string(n) + ".env"));
        for (std::size_t pos = 0; pos < env.size();) {
            const std::size_t end = env.find('\0', pos);
            const std::string entry = env.substr(pos, end - pos);
            const std::size_t eq = entry.find('=');
            // Splits at the first equals sign only, so "A=b=c" gives the name A and the value
            // "b=c". An entry without one becomes a name with an empty value.
            call.env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
            pos = end + 1;
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

void StartupFixture::set_env(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its value. Saving again on a second change would
    // record the fixture's own value and lose the original.
    if (!saved_env_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_env_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

linux_startup::StartupSystem StartupFixture::system() const {
    linux_startup::StartupSystem s;
    s.proc_root = proc();
    s.drm_root = drm();
    // A path that is never created, so the host's real ldconfig cannot influence a test that adds
    // no tool.
    s.ldconfig_candidates = {(root_ / "tools" / "missing-ldconfig").string()};
    s.own_pid = 4242;
    // The writer holds its own share of the buffer, so it stays valid even if the returned system
    // outlives the fixture. Text is appended as it comes, without adding a line break.
    s.write_error = [errors = errors_](std::string_view line) { errors->append(line); };
    return s;
}

}  // namespace node::test
