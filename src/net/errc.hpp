#pragma once
// The kinds of failure a caller of the HTTP or WebSocket client tells apart: a request that ran out
// of time, and a set-up that ran out of its limit, by the phase it was in.

#include <optional>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace node::net {

enum class Errc {
    // A request that ran out of time once connected: no byte moved for the inactivity limit, or
    // the whole exchange outlived its deadline. The error's text names only the origin; a caller
    // that knows which file the request was for says so.
    timed_out = 1,
    // The set-up limit passed while the host name was being looked up.
    resolve_timed_out,
    // ... while the TCP connection was being opened.
    connect_timed_out,
    // ... during the TLS handshake.
    tls_timed_out,
    // ... during the WebSocket upgrade (the request, the answer and a refusal's body).
    upgrade_timed_out,
};

const std::error_category& errc_category();

inline std::error_code make_error_code(Errc e) {
    return {static_cast<int>(e), errc_category()};
}

// The phase ("resolving", "connecting", "TLS handshake", "upgrade") of a set-up that timed out;
// none for any other failure.
std::optional<std::string_view> timed_out_phase(const core::Error& error);

}  // namespace node::net

template <>
struct std::is_error_code_enum<node::net::Errc> : std::true_type {};
