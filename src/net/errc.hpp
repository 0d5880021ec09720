#pragma once
// The kinds of HTTP client failure a caller tells apart.

#include <system_error>

namespace node::net {

enum class Errc {
    // A request that ran out of time: connecting took longer than the connect limit, no byte
    // moved for the inactivity limit, or the whole exchange outlived its deadline. The error's
    // text names only the origin; a caller that knows which file the request was for says so.
    timed_out = 1,
};

const std::error_category& errc_category();

inline std::error_code make_error_code(Errc e) {
    return {static_cast<int>(e), errc_category()};
}

}  // namespace node::net

template <>
struct std::is_error_code_enum<node::net::Errc> : std::true_type {};
