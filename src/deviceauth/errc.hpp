#pragma once
// The kinds of sign-in failure a caller tells apart.

#include "core/error.hpp"

#include <string>
#include <system_error>

namespace node::deviceauth {

enum class Errc {
    // The saved sign-in is missing or can no longer be used: the user must sign in again.
    auth_required = 1,
};

const std::error_category& errc_category();

inline std::error_code make_error_code(Errc e) {
    return {static_cast<int>(e), errc_category()};
}

// An error whose text is `message` (an "auth_required: …" text) and whose kind is
// Errc::auth_required.
core::Error auth_required_error(std::string message);

}  // namespace node::deviceauth

template <>
struct std::is_error_code_enum<node::deviceauth::Errc> : std::true_type {};
