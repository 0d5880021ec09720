#pragma once
// A private temporary folder and an engine environment that points the driver at the stand-in
// engine: no real install place, no home folder, no search command, so nothing outside the
// sandbox is ever looked at. The stand-in's scenario and call log are exported to the test
// process's environment, which the engine runs inherit. For tests that link the engine driver and
// the stand-in engine (node::quorvane, node::fakes).

#include "fakes/fake_engine.hpp"
#include "quorvane/engine_environment.hpp"

#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace node::testing {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An executable shell script.
inline void write_script(const fs::path& path, std::string_view body) {
    write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
}

class EngineSandbox {
public:
    explicit EngineSandbox(std::string_view scenario = "[]")
        : dir_("quorvane-test-"), engine_(scenario) {
        env_.quorvane_bin = node::test::fake_engine_path();
        env_.temp_dir = dir_.path() / "tmp";
        fs::create_directories(env_.temp_dir);
        env_.system_paths.clear();
        env_.which_program = (dir_.path() / "no-which").string();
        env_.default_shell = (dir_.path() / "no-shell").string();
        engine_.export_env();
    }
    EngineSandbox(const EngineSandbox&) = delete;
    EngineSandbox& operator=(const EngineSandbox&) = delete;

    const fs::path& dir() const { return dir_.path(); }
    quorvane::EngineEnvironment& env() { return env_; }
    node::test::FakeEngine& engine() { return engine_; }
    std::vector<std::vector<std::string>> calls() const { return engine_.calls(); }
    fs::path work_folder() const { return env_.temp_dir / "quor-vane-node"; }

private:
    TempFolder dir_;
    node::test::FakeEngine engine_;
    quorvane::EngineEnvironment env_;
};

using Args = std::vector<std::string>;

}  // namespace node::testing
