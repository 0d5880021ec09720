#pragma once
// A private temporary folder and an engine environment that points the driver at the stand-in
// engine: no real install place, no home folder, no search command, so nothing outside the
// sandbox is ever looked at. The stand-in's scenario and call log are exported to the test
// process's environment, which the engine runs inherit.

#include "fakes/fake_engine.hpp"
#include "quorvane/engine_environment.hpp"

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace node::quorvane::test {

namespace fs = std::filesystem;

// Runs one coroutine on the test's io_context until it has completed, with a deadline. The task's
// outcome lives in shared state, so a completion that arrives after a missed deadline (or after
// the value was already seen) never writes into a finished frame; several tasks may use one
// io_context one after the other.
template <class T>
T run_task(boost::asio::io_context& ioc, boost::asio::awaitable<T> task,
           std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    struct State {
        std::optional<T> result;
        std::exception_ptr failure;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto wrapper = [](boost::asio::awaitable<T> t,
                      std::shared_ptr<State> s) -> boost::asio::awaitable<void> {
        s->result.emplace(co_await std::move(t));
    };
    boost::asio::co_spawn(ioc, wrapper(std::move(task), state), [state](std::exception_ptr e) {
        state->failure = e;
        state->done = true;
    });
    auto until = std::chrono::steady_clock::now() + limit;
    while (!state->done && std::chrono::steady_clock::now() < until) {
        if (ioc.stopped()) ioc.restart();
        ioc.run_one_until(until);
    }
    if (state->failure) std::rethrow_exception(state->failure);
    if (!state->done) throw std::runtime_error("the task did not finish before its deadline");
    return std::move(*state->result);
}

inline fs::path make_temp_folder(std::string_view prefix) {
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() /
                   (std::string(prefix) + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
        : dir_(make_temp_folder("quorvane-test-")), engine_(scenario) {
        env_.quorvane_bin = node::test::fake_engine_path();
        env_.temp_dir = dir_ / "tmp";
        fs::create_directories(env_.temp_dir);
        env_.system_paths.clear();
        env_.which_program = (dir_ / "no-which").string();
        env_.default_shell = (dir_ / "no-shell").string();
        engine_.export_env();
    }
    ~EngineSandbox() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    EngineSandbox(const EngineSandbox&) = delete;
    EngineSandbox& operator=(const EngineSandbox&) = delete;

    const fs::path& dir() const { return dir_; }
    EngineEnvironment& env() { return env_; }
    node::test::FakeEngine& engine() { return engine_; }
    std::vector<std::vector<std::string>> calls() const { return engine_.calls(); }
    fs::path work_folder() const { return env_.temp_dir / "quor-vane-node"; }

private:
    fs::path dir_;
    node::test::FakeEngine engine_;
    EngineEnvironment env_;
};

using Args = std::vector<std::string>;

}  // namespace node::quorvane::test
