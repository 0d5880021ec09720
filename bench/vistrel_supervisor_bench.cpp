// The supervisor's pace with the real clock and the production waits: one enabled pairing and the
// stand-in executor, which exits 0 at once as an executor with no job for it does. Over
// NODE_BENCH_SUPERVISOR_SECONDS seconds (60 by default) it counts the executor runs and the
// changes of the device work gate (each one an availability update to the relay), both per
// minute, beside the pace the supervisor should keep: one run per wait after a run
// ("goal_runs_per_minute", 60 s divided by that wait).
//
// Nothing leaves the machine: the credential file and the preferences name a loopback port where
// nobody listens, and the executor is named through VISTREL_EXECUTOR_BIN, so no release is
// fetched.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/preferences.hpp"
#include "rt/watch.hpp"
#include "run_context/app_handle.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel_supervisor/supervisor.hpp"
#include "work_gate/device_work_gate.hpp"

namespace fs = std::filesystem;

namespace {

using namespace node;

constexpr const char* nowhere = "http://127.0.0.1:9";

class Folder {
public:
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "supervisor-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        path_ = tmpl;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The configuration folder with the preferences and one enabled pairing, both on `nowhere`.
bool prepare(const config::AppDirs& dirs) {
    config::NodePreferences prefs;
    prefs.vistrelUrl = nowhere;
    if (!config::save_preferences(dirs, prefs).ok())
        return false;
    vistrel::ExecutorCredentials record;
    record.schema = std::string(vistrel::credentials_schema);
    record.base_url = nowhere;
    record.device_id = "node-bench";
    record.device_name = "Bench";
    vistrel::LocalPairing pairing;
    pairing.id = "pair-0";
    pairing.project_id = "proj-0";
    pairing.project_title = "Project 0";
    pairing.credential = "secret-0";
    pairing.status = "enabled";
    pairing.base_url = nowhere;
    record.pairings.push_back(pairing);
    return vistrel::save_credential_file(dirs, record).ok();
}

void BM_SupervisorPace(benchmark::State& state) {
    long seconds = 60;
    if (const char* s = std::getenv("NODE_BENCH_SUPERVISOR_SECONDS"))
        seconds = std::max(1L, std::atol(s));
    for (auto _ : state) {
        Folder tmp;
        const fs::path folder = tmp.path() / "config";
        const config::AppDirs dirs = config::AppDirs::at(folder);
        const fs::path scenario = tmp.path() / "scenario.json";
        std::ofstream(scenario) << R"([{"do": [{"exit": 0}]}])";
        ::setenv("FAKE_EXECUTOR_SCENARIO", scenario.c_str(), 1);
        if (!prepare(dirs)) {
            state.SkipWithError("the configuration folder could not be written");
            return;
        }

        auto handle = std::make_shared<run_context::AppHandle>();
        handle->dirs = dirs;
        quorvane::EngineEnvironment engine_env;
        engine_env.quorvane_bin = NODE_FAKE_ENGINE_PATH;
        engine_env.temp_dir = tmp.path();
        vistrel::VistrelOptions options;
        options.dirs = dirs;
        options.variable = [](const std::string& name) -> std::optional<std::string> {
            if (name == "VISTREL_EXECUTOR_BIN")
                return std::string(NODE_FAKE_EXECUTOR_PATH);
            return std::nullopt;
        };
        const auto after_run = options.timings.vistrel_after_run;

        boost::asio::io_context ioc;
        work_gate::DeviceWorkGate gate;
        vistrel_supervisor::VistrelSupervisorState supervisor;
        rt::WatchSender<bool> stop(false);
        auto gate_watch = gate.subscribe();
        const std::uint64_t first_version = gate_watch.version();
        bool ended = false;
        boost::asio::co_spawn(ioc,
                              vistrel_supervisor::run_supervisor(
                                  handle, options, engine_env, supervisor, gate, stop.subscribe()),
                              [&](std::exception_ptr) { ended = true; });

        const auto window = std::chrono::seconds(seconds);
        const auto start = std::chrono::steady_clock::now();
        ioc.run_for(window);
        const double minutes =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
        const auto runs = supervisor.inner().launch_counter.load();
        const auto changes = gate_watch.version() - first_version;

        stop.set(true);
        ioc.restart();
        while (!ended && ioc.run_one_for(std::chrono::seconds(30)) > 0) {
        }
        ::unsetenv("FAKE_EXECUTOR_SCENARIO");

        state.counters["runs_per_minute"] = static_cast<double>(runs) / minutes;
        state.counters["gate_changes_per_minute"] = static_cast<double>(changes) / minutes;
        state.counters["goal_runs_per_minute"] =
            60.0 / std::chrono::duration<double>(after_run).count();
    }
}
BENCHMARK(BM_SupervisorPace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
