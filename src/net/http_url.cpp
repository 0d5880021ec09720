#include "net/http_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/text.hpp"

namespace node::net {
namespace {

namespace urls = boost::urls;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Expects a character that lower has already handled; a capital letter fails here.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

core::Result<HttpUrl> from_view(urls::url_view u, std::string text) {
    HttpUrl out;
    if (u.scheme_id() == urls::scheme::https) {
        out.tls = true;
    } else if (u.scheme_id() != urls::scheme::http) {
        return core::Error("unsupported URL scheme (only http and https are fetched)");
    }
    if (!u.has_authority() || u.host_type() == urls::host_type::none || u.encoded_host().empty()) {
        return core::Error("URL has no host");
    }
    if (u.has_userinfo())
        return core::Error("URLs with user credentials are not supported");
    switch (u.host_type()) {
        case urls::host_type::ipv4:
            out.host_is_ip = true;
            out.host = u.host_address();
            break;
        case urls::host_type::ipv6:
            out.host_is_ip = true;
            out.host_is_ipv6 = true;
            out.host = u.host_ipv6_address().to_string();
            break;
        case urls::host_type::name: {
            for (char c : u.host_address()) {
                char l = lower(c);
                if (!is_name_char(l))
                    return core::Error("URL has an invalid host name");
                out.host += l;
            }
            break;
        }
        default:
            return core::Error("URL has an unsupported host form");
    }
    if (u.has_port()) {
        // The port is read here as digits alone: a number beyond 65535 must not wrap around to
        // another port, and no other character may hide in it.
        const auto value = core::parse_decimal(u.port(), core::LeadingPlus::refused, 65535);
        if (!value || *value == 0)
            return core::Error("URL has an invalid port");
        out.port = static_cast<unsigned short>(*value);
    } else {
        out.port = out.tls ? 443 : 80;
    }
    // After the authority only a path that starts with "/" may follow (then the query): anything
    // else would go out as a request target the URL's writer never meant.
    const std::string_view path = u.encoded_path();
    if (!path.empty() && path.front() != '/')
        return core::Error("URL has text after its host and port that is not a path");
    out.target = std::string(path);
    if (out.target.empty())
        out.target = "/";
    if (u.has_query()) {
        out.target += '?';
        out.target += std::string(u.encoded_query());
    }
    out.text = std::move(text);
    return out;
}

}  // namespace

std::string HttpUrl::origin() const {
    std::string s = tls ? "https://" : "http://";
    s += host_is_ipv6 ? "[" + host + "]" : host;
    s += ':';
    s += std::to_string(port);
    return s;
}

std::string HttpUrl::host_header() const {
    std::string s = host_is_ipv6 ? "[" + host + "]" : host;
    // Port 443 is left out for https but written for http, and the reverse holds for 80.
    if (port != (tls ? 443 : 80)) {
        s += ':';
        s += std::to_string(port);
    }
    return s;
}

bool HttpUrl::same_origin(const HttpUrl& other) const {
    return tls == other.tls && host == other.host && port == other.port;
}

core::Result<HttpUrl> parse_http_url(std::string_view text) {
    auto parsed = urls::parse_uri(text);
    if (!parsed)
        return core::Error("invalid URL: " + parsed.error().message());
    return from_view(*parsed, std::string(text));
}

// A relative reference takes what it lacks from the base: with a base path of /x/y, "../z" leads
// to /z on the same host, and "//other/z" changes the host but keeps the scheme. An absolute
// Location replaces the base altogether, and may name a scheme that from_view then refuses.
core::Result<HttpUrl> resolve_location(const HttpUrl& base, std::string_view location) {
    auto base_view = urls::parse_uri(base.text);
    if (!base_view)
        return core::Error("invalid URL: " + base_view.error().message());
    auto ref = urls::parse_uri_reference(location);
    if (!ref)
        return core::Error("redirect with an invalid Location: " + ref.error().message());
    urls::url resolved;
    auto rv = urls::resolve(*base_view, *ref, resolved);
    if (!rv)
        return core::Error("redirect with an invalid Location: " + rv.error().message());
    resolved.remove_fragment();
    std::string text(resolved.buffer());
    return from_view(resolved, std::move(text));
}

std::string url_for_messages(std::string_view url) {
    std::string_view kept = url.substr(0, url.find_first_of("?#"));
    // Drop "user:password@" from the authority, when there is one.
    std::size_t scheme_end = kept.find("://");
    if (scheme_end != std::string_view::npos) {
        std::size_t authority = scheme_end + 3;
        std::size_t path = kept.find('/', authority);
        std::size_t at = kept.rfind('@', path == std::string_view::npos ? kept.size() : path);
        if (at != std::string_view::npos && at >= authority) {
            return std::string(kept.substr(0, authority)) + std::string(kept.substr(at + 1));
        }
    }
    return std::string(kept);
}

}  // namespace node::net
