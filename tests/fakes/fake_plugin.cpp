// The stand-in tool plug-in: one executable that tests copy or link under "quor-<name>" file
// names. What each copy does for a call is read from a scenario file; every call is logged.
//
// Environment
//   FAKE_PLUGIN_SCENARIO  path of the scenario file (required)
//   FAKE_PLUGIN_LOG       path of the call log (optional). One line is appended per call: the
//                         file name it was started under, then its arguments, separated by tabs.
//
// Scenario: one JSON object whose members are plug-in file names (the file name of argv[0]), or
// "*" for every other name; each holds an array of rules, tried in order. The first rule whose
// "when" list equals the leading arguments of the call runs ("when": [] applies to every call).
// No rule is an error (exit status 97).
//
//   {"quor-up": [
//      {"when": ["manifest", "--json"], "do": [{"stdout": "{\"name\":\"up\"}"}]},
//      {"when": ["run"], "do": [
//        {"write": {"after": "--output-dir", "join": "out.png", "text": "PNG"}},
//        {"stdout": "{\"artifacts\":{\"items\":[...]}}"}]}]}
//
// Steps of "do", each an object with one member, run in order:
//   {"stdout": TEXT} {"stderr": TEXT}      TEXT written as it is
//   {"write": {WHERE, "text": TEXT}}       TEXT into a file, its folders created
//   {"symlink": {WHERE, "target": PATH}}   a symbolic link at WHERE leading to PATH
//   {"mkdir": {WHERE}}                     a folder, with its parents
//   {"pid_file": PATH}                     the process id written into PATH
//   {"sleep_ms": N}                        pause
//   {"hang": true}                         wait until killed
//   {"exit": N}                            end with status N (0 when a rule ends without one)
//   {"signal": N}                          end by signal N
// WHERE is "path": P, or "after": OPT (the argument that follows OPT) with an optional
// "join": REL joined to it.

#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "fakes/stand_in.hpp"

#include <cerrno>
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

namespace {

namespace json = node::core::json;

constexpr int no_rule_status = 97;

}  // namespace

[[noreturn]] void node::fakes::fail(const std::string& message) {
    node::fakes::end_with_message("stand-in plug-in", message, no_rule_status);
}

namespace {

using node::fakes::append_log_line;
using node::fakes::ending_step;
using node::fakes::fail;
using node::fakes::member;
using node::fakes::number;
using node::fakes::step_path;
using node::fakes::text;
using node::fakes::when_applies;
using node::fakes::write_all;

void make_parent(const std::filesystem::path& target) {
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path());
}

int run(const json::Value& rule, const std::vector<std::string>& args) {
    for (const auto& step : member(rule, "do").array()) {
        if (!step.is_object() || step.object().size() != 1)
            fail("a step is an object with one member");
        const auto& [word, arg] = *step.object().begin();
        if (word == "stdout" || word == "stderr") {
            write_all(word == "stdout" ? 1 : 2, text(arg));
        } else if (word == "write") {
            auto target = step_path(arg, args);
            make_parent(target);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << text(member(arg, "text"));
            if (!out)
                fail("cannot write " + target.string());
        } else if (word == "symlink") {
            auto target = step_path(arg, args);
            make_parent(target);
            std::filesystem::create_symlink(text(member(arg, "target")), target);
        } else if (word == "mkdir") {
            std::filesystem::create_directories(step_path(arg, args));
        } else if (word == "pid_file") {
            std::ofstream(text(arg)) << ::getpid();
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

void log_call(const std::string& name, const std::vector<std::string>& args) {
    const char* path = std::getenv("FAKE_PLUGIN_LOG");
    if (path == nullptr || *path == '\0')
        return;
    std::string line = name;
    for (const auto& a : args)
        line += "\t" + a;
    line += '\n';
    append_log_line(path, line);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = std::filesystem::path(argv[0]).filename().string();
    std::vector<std::string> args(argv + 1, argv + argc);
    log_call(name, args);
    const char* scenario_path = std::getenv("FAKE_PLUGIN_SCENARIO");
    if (scenario_path == nullptr || *scenario_path == '\0')
        fail("no scenario");
    const json::Value scenario = node::fakes::read_scenario_file(scenario_path);
    const json::Value* rules = scenario.find(name);
    if (rules == nullptr)
        rules = scenario.find("*");
    if (rules == nullptr || !rules->is_array())
        fail("no rules for " + name);
    for (const auto& rule : rules->array()) {
        if (when_applies(rule, args))
            return run(rule, args);
    }
    fail("no rule matches for " + name);
}
