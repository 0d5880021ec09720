#pragma once
// The account service as the sign-in talks to it: where its endpoints are, who the node is towards
// it, and how a request goes out. Endpoints and client id are fixed when the node is built; tests
// point a value of their own at a fake service.

#include "core/error.hpp"
#include "rt/timings.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace node::net {
struct Response;
class StreamedResponse;
}  // namespace node::net

namespace node::deviceauth {

// The build's account service origin: "https://" and a host, no path, no trailing slash.
std::string default_account_origin();

struct AccountService {
    std::string origin = default_account_origin();
    std::string client_id = "quorvane-node";
    std::string scope = "openid profile email offline_access";
    // A PEM CA trusted beside the built-in roots; tests hand in the CA of their fake service.
    std::string extra_ca_pem;
    // Told each time a request to the service starts going out; empty: nobody is told. A caller
    // that may give up on a refresh uses it to wait instead once the service may have rotated the
    // session, so that the new tokens are not lost.
    std::function<void()> on_request_sent;
    // The connect and inactivity limits of every request to the service, so that a service that
    // accepts the connection and never answers cannot hold a refresh or a sign-in for ever.
    rt::Timings timings{};

    std::string token_url() const { return origin + "/oauth/token"; }
    std::string device_authorization_url() const { return origin + "/oauth/device_authorization"; }
};

// POSTs `json_body` with the JSON content type and no authorization, through a default client of
// its own under the service's connect and inactivity limits. Fails only with the HTTP client's
// error text.
boost::asio::awaitable<core::Result<net::Response>> post_json(const AccountService& service,
                                                              std::string url,
                                                              std::string json_body);

// As post_json, but returns once the answer's head has arrived, so that a caller can tell a request
// that could not be sent from an answer whose body could not be read.
boost::asio::awaitable<core::Result<net::StreamedResponse>> open_json(const AccountService& service,
                                                                      std::string url,
                                                                      std::string json_body);

// A quoted body keeps at most this many characters; a longer one ends in the cut mark instead.
inline constexpr std::size_t quoted_body_chars = 2000;
// "…" (U+2026).
inline constexpr std::string_view quoted_body_cut_mark = "\xE2\x80\xA6";

// An answer body as failure texts quote it, so that a failure text shown to the user or logged
// never carries a usable token, whatever the body's shape, and stays short however large the body
// was: decoded as UTF-8 (invalid bytes replaced), then "[redacted]" in place of every spelling of
// a token the node sent (`sent`; see core::mask_secrets), of the values of "access_token",
// "refresh_token" and "id_token" members (strings, numbers, arrays and objects alike), of the first
// two values of an answer in the array form (the access and the refresh token), and of the values
// of form-encoded pairs of the three names ("refresh_token=..."). Works on bodies that are not
// valid JSON too. Only then is it cut to its first 2000 characters, followed by "…" when that left
// something out.
std::string quoted_body(std::string_view body, std::initializer_list<std::string_view> sent = {});

// "{code} {reason phrase}", as failure texts write an HTTP status.
std::string status_words(unsigned status);

}  // namespace node::deviceauth
