#pragma once
// Small measuring pieces the benchmark programs share: timing a shell command, reading the
// process's own memory figures, its CPU time, and building the live audio frames the registry
// feeds to the engine.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace node::bench {

// Wall-clock seconds `command` takes in the shell. A command that fails ends the benchmark: a
// figure from a run that did not do its work would mislead.
inline double seconds_of(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A KiB figure of /proc/self/status, such as "VmHWM:" (the resident high-water mark); 0 when the
// field is missing.
inline std::uint64_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return 0;
}

// User and system CPU seconds this process has used so far.
inline double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The bytes of one audio frame in the registry's feed.
constexpr std::size_t frame_payload = 640;

// One audio frame: "ASR1", the session id, the sequence number (big-endian) and a payload whose
// bytes repeat the low byte of the sequence, so a frame out of place shows.
inline std::string audio_frame(const std::string& session_id, std::uint32_t sequence) {
    std::string out = "ASR1" + session_id;
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((sequence >> shift) & 0xff);
    out.append(frame_payload, static_cast<char>(sequence));
    return out;
}

}  // namespace node::bench
