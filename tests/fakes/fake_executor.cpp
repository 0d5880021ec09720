// The stand-in companion executor: one executable started by the supervisor as the downloaded
// executor would be. What a run does is read from a scenario file; every run is logged.
//
// Environment
//   FAKE_EXECUTOR_SCENARIO  path of the scenario file (required)
//   FAKE_EXECUTOR_LOG       path of the run log (optional). One JSON line is appended per run:
//                           {"args": [...], "cwd": ..., "env": ["NAME=value", ...],
//                            "stdin": the target of descriptor 0}
//
// Scenario: a JSON array of rules, tried in order. A rule applies when it has no "index" or when
// its "index" equals the number after "--start-index". No rule is an error (exit status 97).
//
//   [{"index": 0, "do": [{"stdout": "{\"schema\":\"vistrel.executor.activity.v1\"}\n"}]},
//    {"do": [{"exit": 3}]}]
//
// Steps of "do", each an object with one member, run in order:
//   {"stdout": TEXT} {"stderr": TEXT}        TEXT written as it is
//   {"raw_stdout": [BYTE, ...]}              bytes given as numbers (for text that is no UTF-8)
//   {"raw_stderr": [BYTE, ...]}
//   {"repeat": {"stream": "stdout"|"stderr", "text": TEXT, "count": N}}   TEXT written N times
//   {"pid_file": PATH}                       the process id written into PATH
//   {"wait_file": PATH}                      wait until PATH exists (at most 30 s, then status 99)
//   {"sleep_ms": N}                          pause
//   {"hang": true}                           wait until killed
//   {"exit": N}                              end with status N (0 when the steps end without one)
//   {"signal": N}                            end by signal N

#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "fakes/stand_in.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace json = node::core::json;

constexpr int no_rule_status = 97;
constexpr int wait_gave_up_status = 99;

}  // namespace

[[noreturn]] void node::fakes::fail(const std::string& message) {
    node::fakes::end_with_message("stand-in executor", message, no_rule_status);
}

namespace {

using node::fakes::append_log_line;
using node::fakes::ending_step;
using node::fakes::fail;
using node::fakes::member;
using node::fakes::number;
using node::fakes::text;
using node::fakes::write_all;

int stream_fd(const std::string& name) {
    if (name == "stdout")
        return 1;
    if (name == "stderr")
        return 2;
    fail("unknown stream \"" + name + "\"");
}

int run(const json::Value& rule) {
    for (const auto& step : member(rule, "do").array()) {
        if (!step.is_object() || step.object().size() != 1)
            fail("a step is an object with one member");
        const auto& [word, arg] = *step.object().begin();
        if (word == "stdout" || word == "stderr") {
            write_all(stream_fd(word), text(arg));
        } else if (word == "raw_stdout" || word == "raw_stderr") {
            std::string bytes;
            for (const auto& b : arg.array())
                bytes.push_back(static_cast<char>(number(b)));
            write_all(word == "raw_stdout" ? 1 : 2, bytes);
        } else if (word == "repeat") {
            const int fd = stream_fd(text(member(arg, "stream")));
            const std::string& piece = text(member(arg, "text"));
            std::string block;
            while (block.size() < 65536)
                block += piece;
            std::uint64_t left = number(member(arg, "count"));
            const std::uint64_t per_block = block.size() / piece.size();
            while (left >= per_block) {
                write_all(fd, block);
                left -= per_block;
            }
            for (; left > 0; --left)
                write_all(fd, piece);
        } else if (word == "pid_file") {
            std::ofstream(text(arg)) << ::getpid();
        } else if (word == "wait_file") {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!std::filesystem::exists(text(arg))) {
                if (std::chrono::steady_clock::now() > until)
                    return wait_gave_up_status;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else if (word == "sleep_ms") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number(arg)));
        } else if (auto status = ending_step(word, arg)) {
            return *status;
        } else {
            fail("unknown step \"" + word + "\"");
        }
    }
    return 0;
}

void log_run(const std::vector<std::string>& args) {
    const char* path = std::getenv("FAKE_EXECUTOR_LOG");
    if (path == nullptr || *path == '\0')
        return;
    json::Array arg_list(args.begin(), args.end());
    json::Array env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(std::string(*e));
    std::error_code ec;
    std::string stdin_target = std::filesystem::read_symlink("/proc/self/fd/0", ec).string();
    json::Object line{{"args", std::move(arg_list)},
                      {"cwd", std::filesystem::current_path().string()},
                      {"env", std::move(env)},
                      {"stdin", stdin_target}};
    append_log_line(path, json::to_text(json::Value(std::move(line))) + "\n");
}

std::string start_index(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--start-index")
            return args[i + 1];
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    log_run(args);
    const char* scenario_path = std::getenv("FAKE_EXECUTOR_SCENARIO");
    if (scenario_path == nullptr || *scenario_path == '\0')
        fail("no scenario");
    const json::Value scenario = node::fakes::read_scenario_file(scenario_path);
    if (!scenario.is_array())
        fail("the scenario is no JSON array");
    const std::string index = start_index(args);
    for (const auto& rule : scenario.array()) {
        const json::Value* want = rule.find("index");
        if (want == nullptr || std::to_string(number(*want)) == index)
            return run(rule);
    }
    fail("no rule for run " + index);
}
