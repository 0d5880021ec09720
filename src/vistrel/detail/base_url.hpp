#pragma once
// The companion service's address as the user types it, turned into a checked origin: scheme,
// "://", host and an optional port, nothing else. Every request to the service is sent to such an
// origin, so a path, a query or credentials in the address can never reach a request.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace node::vistrel {

inline constexpr std::string_view invalid_url_message = "Vistrel URL is invalid";
inline constexpr std::string_view credentials_in_url_message =
    "Vistrel URL must not contain credentials";
inline constexpr std::string_view not_an_origin_message =
    "Vistrel URL must be an origin without a path, query, or fragment";
inline constexpr std::string_view https_required_message =
    "Vistrel URL must use HTTPS (HTTP is allowed only for localhost)";

// Trims the address and reads it as the URL standard reads an absolute URL (scheme and host
// lower-cased, the default port dropped, any number of slashes or backslashes after "https:",
// numeric IPv4 forms written in dotted decimal, IPv6 in its shortest form, dot segments of the
// path resolved); refuses user information, a path other than "/", any query or fragment, and every
// scheme but https (http only on localhost, 127.0.0.1 or [::1]). Returns "https://host[:port]"
// without a trailing "/". Two kinds of address that browsers would rewrite are refused as invalid
// instead: tabs or line breaks inside (they can join a visible host with a hidden one), and hosts
// outside ASCII.
core::Result<std::string> normalize_base_url(std::string_view address);

}  // namespace node::vistrel
