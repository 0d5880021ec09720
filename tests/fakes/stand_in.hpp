#pragma once
// Pieces shared by the stand-in programs (engine, plug-in, executor): reading their JSON scenario
// files and values, the steps that end a run, appending to a call log and writing to a stream. A
// stand-in that meets a scenario it cannot follow ends at once with the text on its standard error,
// through `fail`, which each program defines with its own name and exit status.

#include "core/json_reader.hpp"
#include "core/json_value.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace node::fakes {

[[noreturn]] void fail(const std::string& message);

// What each program's `fail` does: "WHO: MESSAGE" on standard error, then the exit `status`.
[[noreturn]] inline void end_with_message(std::string_view who, const std::string& message,
                                          int status) {
    std::string line = std::string(who) + ": " + message + "\n";
    (void)!::write(2, line.data(), line.size());
    std::_Exit(status);
}

// Writes all of `bytes`; a reader that went away ends the program with status 120.
inline void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(120);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

inline const core::json::Value& member(const core::json::Value& object, std::string_view key) {
    const core::json::Value* v = object.find(key);
    if (v == nullptr)
        fail("missing member \"" + std::string(key) + "\"");
    return *v;
}

inline const std::string& text(const core::json::Value& v) {
    if (!v.is_string())
        fail("expected a string, found " + core::json::words(v));
    return v.as_string();
}

inline std::uint64_t number(const core::json::Value& v) {
    if (v.kind() != core::json::Kind::UInt)
        fail("expected a non-negative integer, found " + core::json::words(v));
    return v.as_u64();
}

// Reads and parses the scenario file at `path`; whether its shape fits is the caller's to check.
inline core::json::Value read_scenario_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read scenario ") + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = core::json::parse_value(buffer.str());
    if (!parsed.ok())
        fail("scenario is not JSON: " + parsed.error().message());
    return std::move(*parsed);
}

// Appends `line` to the call log at `path`. One write on an O_APPEND descriptor keeps the lines
// of calls that run side by side apart.
inline void append_log_line(const char* path, const std::string& line) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(std::string("cannot open log ") + path);
    write_all(fd, line);
    ::close(fd);
}

// Whether a rule's "when" list equals the leading arguments of the call ("when": [] always does).
inline bool when_applies(const core::json::Value& rule, const std::vector<std::string>& args) {
    const auto& words = member(rule, "when").array();
    if (words.size() > args.size())
        return false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (text(words[i]) != args[i])
            return false;
    }
    return true;
}

// The steps that end a run, alike in every stand-in: {"hang": true} waits until killed,
// {"exit": N} ends with status N, {"signal": N} ends by signal N. Gives the status to end with,
// or nothing when `word` names another step.
inline std::optional<int> ending_step(const std::string& word, const core::json::Value& arg) {
    if (word == "hang") {
        for (;;)
            ::pause();
    }
    if (word == "exit")
        return static_cast<int>(number(arg));
    if (word == "signal") {
        int sig = static_cast<int>(number(arg));
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return 125;
    }
    return std::nullopt;
}

// The path a step names: "path": P, or "after": OPT (the argument that follows OPT) with an
// optional "join": REL joined to it.
inline std::filesystem::path step_path(const core::json::Value& place,
                                       const std::vector<std::string>& args) {
    if (const auto* path = place.find("path"))
        return text(*path);
    const std::string& opt = text(member(place, "after"));
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == opt) {
            std::filesystem::path target = args[i + 1];
            if (const auto* join = place.find("join"))
                target /= text(*join);
            return target;
        }
    }
    fail("no argument after " + opt);
}

}  // namespace node::fakes
