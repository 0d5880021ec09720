#pragma once
// The kinds of graph-run failure a caller tells apart.

#include <system_error>

namespace node::graph {

enum class Errc {
    // An artifact path that, with links followed, lies outside the run folder.
    escapes_run_directory = 1,
};

const std::error_category& errc_category();

inline std::error_code make_error_code(Errc e) {
    return {static_cast<int>(e), errc_category()};
}

}  // namespace node::graph

template <>
struct std::is_error_code_enum<node::graph::Errc> : std::true_type {};
