#pragma once
// A pretend machine in a temporary folder: "proc" and "sys" trees the probes read instead of the
// real ones, and a "bin" folder that is the whole tool PATH, where tests put stand-in system tools
// as small shell scripts. A tool that is not put there is "not installed".

#include "hardware/detail/probe_roots.hpp"
#include "support/temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace node::hardware::test {

namespace fs = std::filesystem;

class Machine {
public:
    Machine() {
        fs::create_directories(root_ / "proc");
        fs::create_directories(root_ / "sys");
        fs::create_directories(root_ / "bin");
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    ProbeRoots roots() const {
        ProbeRoots r;
        r.proc = root_ / "proc";
        r.sys = root_ / "sys";
        r.tool_path = (root_ / "bin").string();
        return r;
    }

    // Writes `text` to `relative` below the machine's root, creating the folders on the way.
    void file(const fs::path& relative, std::string_view text) const {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // A stand-in tool: `body` runs under /bin/sh with the tool's arguments as "$@". The PATH holds
    // only the stand-ins, so bodies use shell built-ins (printf, echo, case).
    void tool(const std::string& name, std::string_view body) const {
        const fs::path path = root_ / "bin" / name;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << "#!/bin/sh\n" << body << "\n";
        }
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    // A power supply folder "class/power_supply/<name>" holding its "type" file.
    void supply(const std::string& name, std::string_view type) const {
        file(fs::path("sys/class/power_supply") / name / "type", type);
    }

    const fs::path& root() const { return root_; }

private:
    testing::TempFolder folder_{"hardware-test-"};
    fs::path root_ = folder_.path();
};

}  // namespace node::hardware::test
