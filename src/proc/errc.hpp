#pragma once
// The kinds of process failure a caller tells apart. A start that the operating system refuses
// carries the system's own error code (std::system_category) instead.

#include <system_error>

namespace node::proc {

enum class Errc {
    // A bare program name that nothing along PATH answers, or an empty one.
    program_not_found = 1,
};

const std::error_category& errc_category();

inline std::error_code make_error_code(Errc e) {
    return {static_cast<int>(e), errc_category()};
}

}  // namespace node::proc

template <>
struct std::is_error_code_enum<node::proc::Errc> : std::true_type {};
