/*
 * Checks the method and header fields of a request before they are used, and compares header names
 * without regard to case. check_request_fields tests the method, then passes each header through
 * check_header and stops at the first failure. The error texts may quote a header name, but not
 * its value.
 */
#include "net/detail/http_headers.hpp"

#include <string>

namespace node::net {
namespace {

bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The view ends before the literal's terminating zero, so a NUL byte is not found and counts
    // as no token character.
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty())
        return false;
    for (unsigned char c : s) {
        if (!is_token_char(c))
            return false;
    }
    return true;
}

// Printable names of controls go into error texts so the offending byte is clear without quoting
// the value itself.
std::string describe_control(unsigned char c) {
    // The two halves of the byte pick one digit each: a line feed, 10, gives "0x0A".
    static const char* hex = "0123456789ABCDEF";
    std::string s = "0x";
    s += hex[c >> 4];
    s += hex[c & 0xF];
    return s;
}

// The longest header name or value the HTTP layer can hold: it stores each with two bytes of its
// own in a 16-bit length.
constexpr std::size_t kLongestField = 65535 - 2;

}  // namespace

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

core::Status check_header(const Header& header) {
    // This must come first: the later errors quote the name, which by then is known to hold only
    // token characters.
    if (!is_token(header.name)) {
        return core::Error("invalid HTTP header name (not a token)");
    }
    if (header.name.size() > kLongestField) {
        return core::Error("HTTP header name too long (" + std::to_string(header.name.size()) +
                           " bytes, at most " + std::to_string(kLongestField) + ")");
    }
    if (header.value.size() > kLongestField) {
        return core::Error("value for HTTP header " + header.name + " too long (" +
                           std::to_string(header.value.size()) + " bytes, at most " +
                           std::to_string(kLongestField) + ")");
    }
    for (unsigned char c : header.value) {
        // Refusing CR and LF keeps a value from starting a header line of its own. Tab and bytes
        // from 0x80 up pass; the latter need the unsigned type, as a signed char would make them
        // negative and so less than 0x20.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return core::Error("invalid value for HTTP header " + header.name +
                               ": control character " + describe_control(c));
        }
    }
    return {};
}

core::Status check_request_fields(const Request& request) {
    if (!is_token(request.method))
        return core::Error("invalid HTTP method");
    for (const Header& h : request.headers) {
        NODE_CHECK(check_header(h));
        // write_request sets Host from the URL and sends the body as raw bytes counted by
        // Content-Length, which a Transfer-Encoding header would contradict.
        if (iequals(h.name, "Host") || iequals(h.name, "Transfer-Encoding")) {
            return core::Error("HTTP header " + h.name + " is set by the client itself");
        }
    }
    return {};
}

}  // namespace node::net
