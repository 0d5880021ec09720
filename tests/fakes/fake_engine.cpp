// The stand-in engine: an executable named "quor.vane" that plays the engine (and its graph
// worker) for tests. What it does for a call is read from a scenario file; every call is logged.
//
// Environment
//   FAKE_ENGINE_SCENARIO  path of the scenario file (required)
//   FAKE_ENGINE_LOG       path of the call log (optional). One line is appended per call: the
//                         arguments after the program name, separated by tabs, each escaped with
//                         \\ \t \n \r. An empty argument list gives an empty line.
//
// Scenario format (line based; blank lines and lines starting with "#" are ignored)
//   when WORD...          starts a rule that applies when the leading arguments are exactly these
//                         words (escapes below apply per word, "\x20" for a space, "\e" for an
//                         empty argument). "when *" applies to every call. The first rule that
//                         applies is run; no rule is an error (exit status 97).
//   Actions of a rule, one per line (indentation is ignored), run in order:
//   stdout TEXT           TEXT and a line feed to standard output (TEXT is everything after the
//   stderr TEXT           first space, kept as written, with escapes)
//   stdout-raw TEXT       TEXT without a line feed
//   stderr-raw TEXT
//   fill STREAM N TEXT    TEXT written N times to STREAM (stdout or stderr)
//   sleep MS              pause for MS milliseconds
//   write WHERE TEXT      TEXT (no line feed added) into a file, its folders created. WHERE is
//                         "after:OPT" (the argument that follows OPT), "after:OPT/REL" (that
//                         argument joined with the relative path REL), "arg:N" (argument N,
//                         counted from 0) or a plain path.
//   copy-stdin STREAM     standard input copied to STREAM until its end
//   env STREAM NAME       the value of variable NAME and a line feed ("<unset>" when unset)
//   pwd STREAM            the working folder and a line feed
//   list-fds STREAM       every open descriptor number, one per line
//   spawn-sleeper         starts a grandchild that sleeps for an hour holding the same streams
//   hang                  wait until killed
//   exit N                end with status N (the default at the end of a rule is 0)
//   signal N              end by signal N
// Escapes in TEXT and WORD: \n \r \t \\ \e (nothing) \xHH (any byte, also invalid UTF-8).

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

[[noreturn]] void fail(const std::string& message) {
    std::string text = "stand-in engine: " + message + "\n";
    (void)!::write(2, text.data(), text.size());
    std::_Exit(no_rule_status);
}

std::string unescape(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\' || i + 1 == in.size()) {
            out += c;
            continue;
        }
        char e = in[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case 'e': break;
            case 'x':
                if (i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
                    out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else {
                    fail("bad \\x escape in scenario");
                }
                break;
            default: out += '\\'; out += e;
        }
    }
    return out;
}

std::string log_escape(const std::string& arg) {
    std::string out;
    for (char c : arg) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::_Exit(120);  // the reader went away
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

int stream_fd(const std::string& name) {
    if (name == "stdout") return 1;
    if (name == "stderr") return 2;
    fail("unknown stream " + name);
}

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i == line.size()) break;
        auto end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(std::string(line.substr(i, end - i)));
        i = end;
    }
    return words;
}

struct Rule {
    std::vector<std::string> match;  // unescaped words; {"*"} for any
    std::vector<std::string> actions;
};

std::vector<Rule> read_scenario(const char* path) {
    std::ifstream in(path);
    if (!in) fail(std::string("cannot read scenario ") + path);
    std::vector<Rule> rules;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string body = line.substr(start);
        if (body.rfind("when ", 0) == 0 || body == "when") {
            Rule rule;
            for (const auto& w : split_words(body.substr(4))) {
                rule.match.push_back(w == "*" ? w : unescape(w));
            }
            rules.push_back(std::move(rule));
        } else {
            if (rules.empty()) fail("action before the first rule: " + body);
            rules.back().actions.push_back(body);
        }
    }
    return rules;
}

bool applies(const Rule& rule, const std::vector<std::string>& args) {
    if (rule.match.size() == 1 && rule.match[0] == "*") return true;
    if (rule.match.size() > args.size()) return false;
    for (std::size_t i = 0; i < rule.match.size(); ++i) {
        if (rule.match[i] != args[i]) return false;
    }
    return true;
}

std::string resolve_where(const std::string& where, const std::vector<std::string>& args) {
    if (where.rfind("arg:", 0) == 0) {
        std::size_t n = std::stoul(where.substr(4));
        if (n >= args.size()) fail("no argument " + where);
        return args[n];
    }
    if (where.rfind("after:", 0) == 0) {
        std::string opt = where.substr(6);
        std::string rel;
        if (auto slash = opt.find('/'); slash != std::string::npos) {
            rel = opt.substr(slash + 1);
            opt = opt.substr(0, slash);
        }
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == opt) {
                return rel.empty() ? args[i + 1]
                                   : (std::filesystem::path(args[i + 1]) / rel).string();
            }
        }
        fail("no argument after " + opt);
    }
    return where;
}

// The action's keyword and the rest after the first space, kept as written.
std::pair<std::string, std::string> split_action(const std::string& action) {
    auto space = action.find(' ');
    if (space == std::string::npos) return {action, ""};
    return {action.substr(0, space), action.substr(space + 1)};
}

std::pair<std::string, std::string> split_first(const std::string& text) {
    return split_action(text);
}

int run(const Rule& rule, const std::vector<std::string>& args) {
    for (const auto& action : rule.actions) {
        auto [word, rest] = split_action(action);
        if (word == "stdout" || word == "stderr") {
            write_all(stream_fd(word), unescape(rest) + "\n");
        } else if (word == "stdout-raw" || word == "stderr-raw") {
            write_all(stream_fd(word.substr(0, 6)), unescape(rest));
        } else if (word == "fill") {
            auto [stream, more] = split_first(rest);
            auto [count, text] = split_first(more);
            std::string piece = unescape(text);
            std::string block;
            long n = std::stol(count);
            for (long i = 0; i < n; ++i) {
                block += piece;
                if (block.size() >= 65536) {
                    write_all(stream_fd(stream), block);
                    block.clear();
                }
            }
            write_all(stream_fd(stream), block);
        } else if (word == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        } else if (word == "write") {
            auto [where, text] = split_first(rest);
            std::filesystem::path target = resolve_where(unescape(where), args);
            if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << unescape(text);
            if (!out) fail("cannot write " + target.string());
        } else if (word == "copy-stdin") {
            int fd = stream_fd(rest);
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(0, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                write_all(fd, std::string_view(buf, static_cast<std::size_t>(n)));
            }
        } else if (word == "env") {
            auto [stream, name] = split_first(rest);
            const char* value = std::getenv(name.c_str());
            write_all(stream_fd(stream), std::string(value ? value : "<unset>") + "\n");
        } else if (word == "pwd") {
            write_all(stream_fd(rest), std::filesystem::current_path().string() + "\n");
        } else if (word == "list-fds") {
            std::string text;
            DIR* dir = ::opendir("/proc/self/fd");
            if (dir == nullptr) fail("cannot list /proc/self/fd");
            int own = ::dirfd(dir);
            while (auto* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                if (std::atoi(entry->d_name) == own) continue;
                text += entry->d_name;
                text += "\n";
            }
            ::closedir(dir);
            write_all(stream_fd(rest), text);
        } else if (word == "spawn-sleeper") {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::sleep(3600);
                std::_Exit(0);
            }
        } else if (word == "hang") {
            for (;;) ::pause();
        } else if (word == "exit") {
            return std::stoi(rest);
        } else if (word == "signal") {
            int sig = std::stoi(rest);
            ::signal(sig, SIG_DFL);
            ::raise(sig);
            return 125;
        } else {
            fail("unknown action: " + action);
        }
    }
    return 0;
}

void log_call(const std::vector<std::string>& args) {
    const char* path = std::getenv("FAKE_ENGINE_LOG");
    if (path == nullptr || *path == '\0') return;
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += '\t';
        line += log_escape(args[i]);
    }
    line += '\n';
    // One write on an O_APPEND descriptor: lines of calls that run side by side never mix.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail(std::string("cannot open log ") + path);
    write_all(fd, line);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    log_call(args);
    const char* scenario = std::getenv("FAKE_ENGINE_SCENARIO");
    if (scenario == nullptr || *scenario == '\0') fail("no scenario (set FAKE_ENGINE_SCENARIO)");
    for (const auto& rule : read_scenario(scenario)) {
        if (applies(rule, args)) return run(rule, args);
    }
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    fail("no rule matches:" + joined);
}
