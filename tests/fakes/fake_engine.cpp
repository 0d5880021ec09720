// The stand-in engine: an executable named "quor.vane" that plays the engine (and its graph
// worker) for tests. What it does for a call is read from a scenario file; every call is logged.
//
// Environment
//   FAKE_ENGINE_SCENARIO  path of the scenario file (required)
//   FAKE_ENGINE_LOG       path of the call log (optional). One line is appended per call: the
//                         arguments after the program name, separated by tabs, each escaped with
//                         \\ \t \n \r. An empty argument list gives an empty line.
//
// Scenario: one JSON array of rules, tried in order; the first rule whose "when" list equals the
// leading arguments of the call runs ("when": [] applies to every call). No rule is an error
// (exit status 97).
//
//   [
//     {"when": ["image", "generate"], "do": [
//       {"stderr": "Generating (1/2)\n"}, {"sleep_ms": 50}, {"stderr": "Generating (2/2)\n"},
//       {"write": {"after": "--output", "text": "PNG"}},
//       {"exit": 0}]},
//     {"when": [], "do": [{"stderr": "unknown call\n"}, {"exit": 2}]}
//   ]
//
// Steps of "do", each an object with one member, run in order:
//   {"stdout": TEXT} {"stderr": TEXT}     TEXT written as it is (no line feed added)
//   {"stdout_hex": HEX} {"stderr_hex": HEX}  the bytes spelled in hexadecimal (invalid UTF-8 too)
//   {"fill": {"stream": S, "count": N, "text": TEXT}}   TEXT written N times to stream S
//   {"sleep_ms": N}                       pause
//   {"write": {WHERE, "text": TEXT}}      TEXT into a file, its folders created; WHERE is
//                                         "path": P, or "after": OPT (the argument that follows
//                                         OPT) with an optional "join": REL (joined to it), or
//                                         "arg": N (argument N, counted from 0)
//   {"link": {WHERE, "to": TARGET}}       a symbolic link holding TARGET as written, its folders
//                                         created; WHERE as for "write"
//   {"copy_stdin": S}                     standard input copied to S until its end
//   {"env": {"stream": S, "name": NAME}}  the variable's value and a line feed ("<unset>")
//   {"pwd": S}                            the working folder and a line feed
//   {"list_fds": S}                       every open descriptor number, one per line
//   {"spawn_sleeper": true}               a grandchild that sleeps an hour holding the streams
//   {"write_pid": P}                      its own process id and a line feed into the file P
//   {"event": VALUE}                      VALUE written as one compact JSON line
//   {"stream_stdin": {"partial_every": N, "final": B}}
//                                         the streaming transcription mode: reads standard input
//                                         to its end; after every N bytes (0 or absent: never) a
//                                         "partial" event; at the end of input a "commit" (when
//                                         anything was read), a "stats" and, unless B is false, a
//                                         "final" event with "reason" "end_of_input", "bytes" (the
//                                         number of bytes read) and "sha256" (their digest), so a
//                                         test proves that every byte arrived in order; with
//                                         "read_log": P, every read's CLOCK_MONOTONIC time in
//                                         nanoseconds and the bytes read so far, one read a line,
//                                         are written to the file P at the end of input
//   {"hang": true}                        wait until killed
//   {"exit": N}                           end with status N (0 when a rule ends without one)
//   {"signal": N}                         end by signal N
// S is "stdout" or "stderr".

#include "core/digest.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "fakes/stand_in.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int no_rule_status = 97;

}  // namespace

[[noreturn]] void node::fakes::fail(const std::string& message) {
    node::fakes::end_with_message("stand-in engine", message, no_rule_status);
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

std::string log_escape(const std::string& arg) {
    std::string out;
    for (char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace json = node::core::json;

int stream_fd(const json::Value& name) {
    if (name.is_string() && name.as_string() == "stdout")
        return 1;
    if (name.is_string() && name.as_string() == "stderr")
        return 2;
    fail("a stream is \"stdout\" or \"stderr\"");
}

std::string from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0)
        fail("odd number of hexadecimal digits");
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            fail("bad hexadecimal digit in " + hex);
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

json::Value read_scenario(const char* path) {
    json::Value parsed = node::fakes::read_scenario_file(path);
    if (!parsed.is_array())
        fail("a scenario is an array of rules");
    for (const auto& rule : parsed.array()) {
        if (!rule.is_object() || !member(rule, "when").is_array() ||
            !member(rule, "do").is_array()) {
            fail("a rule is an object with the arrays \"when\" and \"do\"");
        }
    }
    return parsed;
}

std::filesystem::path resolve_where(const json::Value& spec, const std::vector<std::string>& args) {
    // "arg": N names the N-th argument; "path" and "after" are read as every stand-in reads them.
    if (spec.find("path") == nullptr) {
        if (const auto* arg = spec.find("arg")) {
            auto n = number(*arg);
            if (n >= args.size())
                fail("no argument " + std::to_string(n));
            return args[n];
        }
    }
    return step_path(spec, args);
}

void write_event(const json::Value& event) {
    write_all(1, json::to_text(event) + "\n");
}

// Milliseconds of 16-bit mono audio at 16000 Hz in `bytes`.
std::uint64_t audio_ms(std::uint64_t bytes) {
    return bytes / 32;
}

json::Value transcript_event(const char* type, std::uint64_t revision, std::uint64_t bytes) {
    return json::Object{{"endMs", audio_ms(bytes)},
                        {"protocol", 1},
                        {"revision", revision},
                        {"startMs", 0},
                        {"text", "heard " + std::to_string(bytes) + " bytes"},
                        {"type", type},
                        {"utteranceId", "u1"}};
}

void stream_stdin(const json::Value& spec) {
    std::uint64_t every = 0;
    if (const auto* n = spec.find("partial_every"))
        every = number(*n);
    bool final_event = true;
    if (const auto* f = spec.find("final"))
        final_event = f->is_bool() && f->as_bool();
    std::string read_log_path;
    if (const auto* p = spec.find("read_log"))
        read_log_path = text(*p);
    std::string read_log;
    node::core::Sha256 digest;
    std::uint64_t total = 0;
    std::uint64_t revision = 0;
    std::uint64_t next_partial = every;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        digest.update(std::string_view(buf, static_cast<std::size_t>(n)));
        total += static_cast<std::uint64_t>(n);
        if (!read_log_path.empty()) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            read_log += std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + " " +
                        std::to_string(total) + "\n";
        }
        while (every > 0 && total >= next_partial) {
            write_event(transcript_event("partial", revision++, total));
            next_partial += every;
        }
    }
    if (!read_log_path.empty()) {
        std::ofstream out(read_log_path, std::ios::trunc);
        out << read_log;
    }
    if (total > 0)
        write_event(transcript_event("commit", revision, total));
    write_event(json::Object{{"audioMs", audio_ms(total)},
                             {"decodeLatencyMs", 1.5},
                             {"protocol", 1},
                             {"queuedAudioMs", 0},
                             {"type", "stats"}});
    if (final_event) {
        write_event(json::Object{{"bytes", total},
                                 {"protocol", 1},
                                 {"reason", "end_of_input"},
                                 {"sha256", digest.finish_hex()},
                                 {"type", "final"}});
    }
}

int run(const json::Value& rule, const std::vector<std::string>& args) {
    for (const auto& step : member(rule, "do").array()) {
        if (!step.is_object() || step.object().size() != 1)
            fail("a step is an object with one member");
        const auto& [word, arg] = *step.object().begin();
        if (word == "stdout" || word == "stderr") {
            write_all(word == "stdout" ? 1 : 2, text(arg));
        } else if (word == "stdout_hex" || word == "stderr_hex") {
            write_all(word == "stdout_hex" ? 1 : 2, from_hex(text(arg)));
        } else if (word == "fill") {
            int fd = stream_fd(member(arg, "stream"));
            const std::string& piece = text(member(arg, "text"));
            std::uint64_t n = number(member(arg, "count"));
            std::string block;
            for (std::uint64_t i = 0; i < n; ++i) {
                block += piece;
                if (block.size() >= 65536) {
                    write_all(fd, block);
                    block.clear();
                }
            }
            write_all(fd, block);
        } else if (word == "sleep_ms") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number(arg)));
        } else if (word == "write") {
            std::filesystem::path target = resolve_where(arg, args);
            if (target.has_parent_path())
                std::filesystem::create_directories(target.parent_path());
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << text(member(arg, "text"));
            if (!out)
                fail("cannot write " + target.string());
        } else if (word == "link") {
            std::filesystem::path where = resolve_where(arg, args);
            if (where.has_parent_path())
                std::filesystem::create_directories(where.parent_path());
            std::error_code ec;
            std::filesystem::create_symlink(text(member(arg, "to")), where, ec);
            if (ec)
                fail("cannot link " + where.string() + ": " + ec.message());
        } else if (word == "copy_stdin") {
            int fd = stream_fd(arg);
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(0, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                write_all(fd, std::string_view(buf, static_cast<std::size_t>(n)));
            }
        } else if (word == "env") {
            const char* value = std::getenv(text(member(arg, "name")).c_str());
            write_all(stream_fd(member(arg, "stream")),
                      std::string(value ? value : "<unset>") + "\n");
        } else if (word == "pwd") {
            write_all(stream_fd(arg), std::filesystem::current_path().string() + "\n");
        } else if (word == "list_fds") {
            int fd = stream_fd(arg);
            std::string listing;
            DIR* dir = ::opendir("/proc/self/fd");
            if (dir == nullptr)
                fail("cannot list /proc/self/fd");
            int own = ::dirfd(dir);
            while (auto* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                if (std::atoi(entry->d_name) == own)
                    continue;
                listing += entry->d_name;
                listing += "\n";
            }
            ::closedir(dir);
            write_all(fd, listing);
        } else if (word == "spawn_sleeper") {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::sleep(3600);
                std::_Exit(0);
            }
        } else if (word == "write_pid") {
            std::ofstream out(text(arg), std::ios::trunc);
            out << ::getpid() << "\n";
            out.close();
            if (!out)
                fail("cannot write " + text(arg));
        } else if (word == "event") {
            write_event(arg);
        } else if (word == "stream_stdin") {
            stream_stdin(arg);
        } else if (auto status = ending_step(word, arg)) {
            return *status;
        } else {
            fail("unknown step \"" + word + "\"");
        }
    }
    return 0;
}

void log_call(const std::vector<std::string>& args) {
    const char* path = std::getenv("FAKE_ENGINE_LOG");
    if (path == nullptr || *path == '\0')
        return;
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += log_escape(args[i]);
    }
    line += '\n';
    append_log_line(path, line);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    log_call(args);
    const char* scenario = std::getenv("FAKE_ENGINE_SCENARIO");
    if (scenario == nullptr || *scenario == '\0')
        fail("no scenario (set FAKE_ENGINE_SCENARIO)");
    auto rules = read_scenario(scenario);
    for (const auto& rule : rules.array()) {
        if (when_applies(rule, args))
            return run(rule, args);
    }
    std::string joined;
    for (const auto& a : args)
        joined += " " + a;
    fail("no rule matches:" + joined);
}
