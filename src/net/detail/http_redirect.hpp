#pragma once
// Whether the client follows a redirect, and with what request: a decision without I/O, so each of
// its rules can be checked by hand.

#include <optional>

#include "core/error.hpp"
#include "net/http_client.hpp"
#include "net/http_url.hpp"

namespace node::net {

struct Redirect {
    Request request;  // its `url` is the text of `url`
    HttpUrl url;
};

// What follows the answer `head` to `request`, sent to `url` after `followed` redirects: none when
// the answer is the response (the client follows no redirects, the status is not one it follows,
// or there is no Location), else the next request, or the failure that ends the request (too many
// redirects, a Location that is not a URL, a step away from https for a client that allows only
// https, a 307 or 308 that would resend a body to another origin).
core::Result<std::optional<Redirect>> next_redirect(const Request& request, const HttpUrl& url,
                                                    const ResponseHead& head,
                                                    const ClientOptions& options,
                                                    unsigned followed);

}  // namespace node::net
