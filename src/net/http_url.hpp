#pragma once
// URLs the HTTP client can fetch: http and https, parsed with Boost.URL.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace node::net {

struct HttpUrl {
    std::string text;  // the whole URL as given; never put into an error text
    bool tls = false;
    std::string host;  // lower case; IPv6 without brackets
    bool host_is_ip = false;
    bool host_is_ipv6 = false;
    unsigned short port = 0;
    std::string target;  // path and query, "/" when the path is empty

    // "https://host:port", the part of a URL that failure texts may show.
    std::string origin() const;
    // The value of the `Host` header: the port only when it is not the scheme's default.
    std::string host_header() const;
    bool same_origin(const HttpUrl& other) const;
};

// The URL as failure texts may show it: without its query and fragment, which carry the signatures
// of signed URLs, and without user information. The text is returned unchanged when it has none of
// them, so ordinary URLs read as given.
std::string url_for_messages(std::string_view url);

// Parses an absolute http or https URL. Error texts never quote the URL.
core::Result<HttpUrl> parse_http_url(std::string_view text);

// The URL a `Location` value leads to from `base` (relative references resolved as a browser does).
core::Result<HttpUrl> resolve_location(const HttpUrl& base, std::string_view location);

}  // namespace node::net
