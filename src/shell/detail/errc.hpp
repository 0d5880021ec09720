#pragma once
// The kinds of start-up failure the shell tells apart.

#include <system_error>

namespace node::shell {

enum class Errc {
    // The thread that unpacks the application context could not be made.
    context_thread_not_created = 1,
};

const std::error_category& errc_category();

inline std::error_code make_error_code(Errc e) {
    return {static_cast<int>(e), errc_category()};
}

}  // namespace node::shell

template <>
struct std::is_error_code_enum<node::shell::Errc> : std::true_type {};
