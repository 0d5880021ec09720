/*
 * Decides what follows a response head: no redirect, an error, or the next request with its
 * resolved URL. The limit and the refusals are checked before the request is copied, and only that
 * copy is then changed. The caller keeps the count of redirects already followed.
 */
#include "net/detail/http_redirect.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "net/detail/http_headers.hpp"

namespace node::net {

namespace {

bool is_followed_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const Header& h) {
        for (std::string_view n : names) {
            if (iequals(h.name, n))
                return true;
        }
        return false;
    });
}

}  // namespace

core::Result<std::optional<Redirect>> next_redirect(const Request& request, const HttpUrl& url,
                                                    const ResponseHead& head,
                                                    const ClientOptions& options,
                                                    unsigned followed) {
    auto location = head.header("Location");
    // An empty result makes this response the final answer, also for a 3xx without Location or a
    // status such as 304.
    if (options.max_redirects == 0 || !is_followed_redirect(head.status) || !location) {
        return std::optional<Redirect>();
    }
    // With a limit of 10, counts 0 to 9 go on and the eleventh redirect fails.
    if (followed == options.max_redirects) {
        return core::Error("too many redirects (more than " +
                           std::to_string(options.max_redirects) + ") from " + url.origin());
    }
    NODE_TRY(HttpUrl next, resolve_location(url, *location));
    if (options.https_only && !next.tls) {
        return core::Error("redirect from " + url.origin() + " leads away from https://");
    }
    bool cross_origin = !url.same_origin(next);
    const bool keeps_method = head.status == 307 || head.status == 308;
    // These keep method and body. A body meant for one origin is never handed to another.
    if (keeps_method && cross_origin && has_body(request.body)) {
        return core::Error("redirect from " + url.origin() + " to " + next.origin() +
                           " would resend the request body; not followed");
    }
    Redirect redirect{request, std::move(next)};
    Request& out = redirect.request;
    if (!keeps_method) {
        if (out.method != "HEAD")
            out.method = "GET";
        // The body and its headers must go together: write_request would refuse a leftover
        // "Content-Length: 5" against a body of length 0.
        out.body = std::monostate{};
        remove_headers(out.headers, {"Content-Length", "Content-Type", "Content-Encoding"});
    }
    // Applies to 307 and 308 as well, since without a body they may still reach another origin.
    if (cross_origin) {
        remove_headers(out.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
    }
    // `next` has been moved from, so the text is read from its new place.
    out.url = redirect.url.text;
    return std::optional<Redirect>(std::move(redirect));
}

}  // namespace node::net
