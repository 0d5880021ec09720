#include "vistrel/base_url.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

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

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The host's bytes with percent-escapes decoded and ASCII letters lower-cased; none when an
// escape is malformed.
std::optional<std::string> decode_host(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            int hi = i + 1 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
            int lo = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        out += lower(c);
    }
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
        int d = hex_value(c);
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

}  // namespace

core::Result<std::string> normalize_base_url(std::string_view address) {
    const core::Error invalid{std::string(invalid_url_message)};
    std::string_view text = core::trim(address);
    auto parsed = urls::parse_uri(text);
    if (!parsed)
        return invalid;
    const urls::url_view& url = *parsed;

    std::string scheme;
    for (char c : url.scheme())
        scheme += lower(c);
    const bool special = is_special(scheme);

    // After an authority the path is empty or starts with "/"; the parser takes "1.2.3.4.5" as an
    // address followed by the path ".5", which no browser would.
    if (url.has_authority() && !url.encoded_path().empty() && !url.encoded_path().starts_with('/'))
        return invalid;

    std::string host;
    if (url.has_authority()) {
        switch (url.host_type()) {
            case urls::host_type::ipv6:
                host = "[" + url.host_ipv6_address().to_string() + "]";
                break;
            case urls::host_type::ipvfuture:
                return invalid;
            default: {
                auto decoded = decode_host(url.encoded_host());
                if (!decoded)
                    return invalid;
                if (!special) {
                    host = std::string(url.encoded_host());
                    break;
                }
                auto h = domain_host(*decoded);
                if (!h)
                    return invalid;
                host = std::move(*h);
            }
        }
    }
    if (special && scheme != "file" && host.empty())
        return invalid;

    std::string port;
    if (url.has_port() && !url.port().empty()) {
        std::string_view digits = url.port();
        std::size_t first = digits.find_first_not_of('0');
        std::string_view trimmed = first == digits.npos ? "0" : digits.substr(first);
        if (trimmed.size() > 5 || std::stoul(std::string(trimmed)) > 65535)
            return invalid;
        if (trimmed != default_port(scheme))
            port = std::string(trimmed);
    }

    if (!url.encoded_user().empty() || !url.encoded_password().empty())
        return core::Error(std::string(credentials_in_url_message));
    if (url.has_query() || url.has_fragment() || !path_is_root(url.encoded_path()))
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
