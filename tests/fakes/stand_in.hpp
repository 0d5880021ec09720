#pragma once
// Pieces shared by the stand-in programs (engine, plug-in): reading their JSON scenario values and
// writing to a stream. A stand-in that meets a scenario it cannot follow ends at once with the
// text on its standard error, through `fail`, which each program defines with its own name and
// exit status.

#include "core/json_value.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace node::fakes {

[[noreturn]] void fail(const std::string& message);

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

}  // namespace node::fakes
