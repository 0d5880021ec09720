#include "vistrel/detail/base_url.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/ipv6_address.hpp>

#include "core/text.hpp"

namespace node::vistrel {

namespace urls = boost::urls;

namespace {

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return {};
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The host's bytes with percent-escapes decoded and ASCII letters lower-cased; none when an
// escape is malformed.
std::optional<std::string> decode_host(std::string_view encoded) {
    std::optional<std::string> out = core::percent_decode(encoded);
    if (out)
        std::transform(out->begin(), out->end(), out->begin(), lower);
    return out;
}

bool forbidden_in_domain(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f)
        return true;
    switch (c) {
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
        case '%':
            return true;
        default:
            return false;
    }
}

// One part of a numeric IPv4 host as browsers read it: decimal, "0x" hexadecimal or leading-zero
// octal. None when the part is no number of that form.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    unsigned base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int d = core::hex_digit_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFull)
            value = 0x100000000ull;  // held just above the range; the caller refuses it
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = host.find('.', start);
        parts.push_back(
            host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

bool ends_in_number(std::vector<std::string_view> parts) {
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    std::string_view last = parts.back();
    if (last.empty())
        return false;
    bool digits = last.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits)
        return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

// The host as the URL standard serialises it: a domain unchanged, a numeric IPv4 form in dotted
// decimal. None when the host is no valid host.
std::optional<std::string> domain_host(const std::string& host) {
    for (char c : host) {
        if (forbidden_in_domain(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    std::vector<std::string_view> parts = split_dots(host);
    if (!ends_in_number(parts))
        return host;
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view p : parts) {
        auto n = ipv4_number(p);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

bool is_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

bool is_double_dot(std::string_view s) {
    if (s.size() < 2 || s.size() > 6)
        return false;
    std::string low;
    for (char c : s)
        low += lower(c);
    return low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// True when the path, once its dot segments are resolved as the URL standard does, is empty or
// "/".
bool path_is_root(std::string_view path) {
    if (path.empty() || path == "/")
        return true;
    if (path.front() != '/')
        return false;
    std::vector<std::string_view> stack;
    std::string_view rest = path.substr(1);
    for (;;) {
        std::size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (is_double_dot(seg)) {
            if (!stack.empty())
                stack.pop_back();
            if (last)
                stack.emplace_back();
        } else if (is_dot(seg)) {
            if (last)
                stack.emplace_back();
        } else {
            stack.push_back(seg);
        }
        if (last)
            break;
        rest.remove_prefix(slash + 1);
    }
    return stack.empty() || (stack.size() == 1 && stack[0].empty());
}

// The address of an IPv6 literal as the URL standard writes it: lower-case hexadecimal pieces
// without leading zeros, the first longest run of two or more zero pieces written as "::", and
// never an embedded IPv4 form.
std::optional<std::string> ipv6_host(std::string_view literal) {
    auto parsed = urls::parse_ipv6_address(literal);
    if (!parsed)
        return std::nullopt;
    const auto bytes = parsed->to_bytes();
    unsigned pieces[8];
    for (int i = 0; i < 8; ++i)
        pieces[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::string piece;
        unsigned v = pieces[i];
        do {
            piece.insert(piece.begin(), digits[v & 15]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// A host of a scheme the URL standard does not know is kept as written; only the characters that
// can never stand in a host make it fail.
bool valid_opaque_host(std::string_view host) {
    for (char c : host) {
        auto b = static_cast<unsigned char>(c);
        if (b == 0 || b == ' ' || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
            c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|')
            return false;
    }
    return true;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The address split the way the URL standard reads it. The authority, when there is one, ends at
// the first "/", "?" or "#" (or "\" for the schemes it knows); what follows is path, query and
// fragment, which the standard never refuses, so their characters cannot turn a path into an
// invalid address.
struct Pieces {
    std::string scheme;
    bool special = false;
    std::optional<std::string_view> authority;
    std::string_view tail;
};

std::optional<Pieces> split_address(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
        return std::nullopt;
    Pieces out;
    for (char c : text.substr(0, colon)) {
        if (!is_scheme_char(c))
            return std::nullopt;
        out.scheme += lower(c);
    }
    out.special = is_special(out.scheme);
    const bool special = out.special;
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    std::string_view rest = text.substr(colon + 1);
    if (special && out.scheme != "file") {
        // These schemes take the authority after any number of slashes, none included.
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
    } else {
        out.tail = rest;
        return out;
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
        ++end;
    out.authority = rest.substr(0, end);
    out.tail = rest.substr(end);
    return out;
}

}  // namespace

core::Result<std::string> normalize_base_url(std::string_view address) {
    const core::Error invalid{std::string(invalid_url_message)};
    std::string_view text = core::trim(address);
    // The URL parser itself drops control characters and spaces at both ends.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    // Browsers drop tabs and line breaks inside an address, which can join a visible host with a
    // hidden one; such an address is refused instead.
    if (text.find_first_of("\t\n\r") != std::string_view::npos)
        return invalid;
    auto pieces = split_address(text);
    if (!pieces)
        return invalid;
    const std::string& scheme = pieces->scheme;
    const bool special = pieces->special;

    std::string host;
    std::string port;
    bool credentials = false;
    if (pieces->authority) {
        std::string_view authority = *pieces->authority;
        std::string_view host_port = authority;
        if (scheme != "file") {
            // Everything before the last "@" is user information: a user name up to the first
            // ":", a password after it.
            if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
                std::string_view userinfo = authority.substr(0, at);
                std::size_t sep = userinfo.find(':');
                credentials = !userinfo.substr(0, sep).empty() ||
                              (sep != std::string_view::npos && sep + 1 < userinfo.size());
                host_port = authority.substr(at + 1);
                if (host_port.empty())
                    return invalid;
            }
            std::size_t port_sep = std::string_view::npos;
            if (host_port.starts_with('[')) {
                std::size_t close = host_port.find(']');
                if (close == std::string_view::npos)
                    return invalid;
                if (close + 1 < host_port.size()) {
                    if (host_port[close + 1] != ':')
                        return invalid;
                    port_sep = close + 1;
                }
            } else {
                port_sep = host_port.find(':');
            }
            if (port_sep != std::string_view::npos) {
                std::string_view digits = host_port.substr(port_sep + 1);
                host_port = host_port.substr(0, port_sep);
                if (host_port.empty())
                    return invalid;
                if (!digits.empty()) {
                    const auto number =
                        core::parse_decimal(digits, core::LeadingPlus::refused, 65535);
                    if (!number)
                        return invalid;
                    std::string trimmed = std::to_string(*number);
                    if (trimmed != default_port(scheme))
                        port = std::move(trimmed);
                }
            }
        }
        if (host_port.starts_with('[')) {
            if (!host_port.ends_with(']'))
                return invalid;
            auto h = ipv6_host(host_port.substr(1, host_port.size() - 2));
            if (!h)
                return invalid;
            host = std::move(*h);
        } else if (!special) {
            if (!valid_opaque_host(host_port))
                return invalid;
            host = std::string(host_port);
        } else if (!host_port.empty()) {
            auto decoded = decode_host(host_port);
            if (!decoded)
                return invalid;
            auto h = domain_host(*decoded);
            if (!h)
                return invalid;
            host = std::move(*h);
        }
        if (special && scheme != "file" && host.empty())
            return invalid;
    }

    std::string_view tail = pieces->tail;
    const std::size_t path_end = tail.find_first_of("?#");
    std::string path(tail.substr(0, path_end));
    if (special)
        std::replace(path.begin(), path.end(), '\\', '/');

    if (credentials)
        return core::Error(std::string(credentials_in_url_message));
    if (path_end != std::string_view::npos || !path_is_root(path))
        return core::Error(std::string(not_an_origin_message));

    bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
    if (!(scheme == "https" || (scheme == "http" && loopback)))
        return core::Error(std::string(https_required_message));

    std::string origin = scheme + "://" + host;
    if (!port.empty())
        origin += ":" + port;
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

}  // namespace node::vistrel
