#pragma once
// Checks on the header fields a caller hands to the HTTP client, made before anything is sent.

#include <string_view>

#include "core/error.hpp"
#include "net/http_client.hpp"

namespace node::net {

bool iequals(std::string_view a, std::string_view b);

// A header name must be an RFC 9110 token; a value must hold no control character other than
// horizontal tab (CR and LF would split the header and let a value forge further fields), and
// neither may be longer than the HTTP layer can send (65,533 bytes). The error names the header
// but never quotes its value, which may be a token.
core::Status check_header(const Header& header);

// Checks the method and every header of `request`.
core::Status check_request_fields(const Request& request);

}  // namespace node::net
