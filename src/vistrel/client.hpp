#pragma once
// The one way the node talks to the companion service: one authenticated request to a path of a
// checked origin. Every request carries the signed-in user's access token as a bearer token, so
// the client follows no redirect (a 3xx answer is a failure like any status outside 200-299) and
// gives each request a connect limit and an inactivity limit but no limit on the whole exchange.
// The client keeps no state: each request builds its own HTTP client and obtains its token anew.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "net/http_client.hpp"
#include "vistrel/options.hpp"

namespace node::vistrel {

// The settings of every HTTP client used for the service.
net::ClientOptions service_client_options(const VistrelOptions& options);

// "Vistrel request failed ({status}): {detail}" for a status outside 200-299 with this body (of
// which `node_request` reads at most 64 KiB): the body's "error" member when the body parses as
// JSON and that member is a non-empty string, cut after 240 characters with "…" when longer;
// else the first 240 characters of the body. Every spelling of each of `secrets` is masked, in the
// body and in its decoded "error" alike, before the cut.
std::string request_failure_text(unsigned status, std::string_view body,
                                 std::span<const std::string_view> secrets = {});

// A success answer of the service, unread, with what nothing made from it may show: the bearer
// token of its request and every pairing credential the node holds.
struct ServiceAnswer {
    ServiceAnswer(net::StreamedResponse r, std::string token,
                  const std::vector<std::string>& held_credentials);
    net::StreamedResponse response;
    // Views into this answer; valid while it lives.
    std::vector<std::string_view> secrets() const;
    // `text` with every spelling of each secret masked.
    std::string mask(std::string_view text) const;

private:
    std::vector<std::string> secrets_;
};

// Sends `method` to the origin of `base_url` followed by `path` (which supplies the leading "/"),
// with the bearer token of a fresh sign-in and, when given, `body` as compact JSON. Returns the
// answer unread when its status is in 200-299; otherwise one error text: the base URL's refusal
// (before any sign-in work), the sign-in's top-level message, the HTTP client's text, or the
// failure text above, masking the bearer token and the options' held credentials.
boost::asio::awaitable<core::Result<net::StreamedResponse>> node_request(
    VistrelOptions options, std::string base_url, std::string method, std::string path,
    std::optional<core::json::Value> body = std::nullopt);

// `node_request` without a body, keeping the answer's secrets for the texts the caller makes of
// its body.
boost::asio::awaitable<core::Result<ServiceAnswer>> open_service_answer(VistrelOptions options,
                                                                        std::string base_url,
                                                                        std::string method,
                                                                        std::string path);

// A GET of `path` by `node_request`, its answer read as a generic JSON value by `read_json_body`,
// with the bearer token and the options' held credentials masked in every string of it (the keys
// of its objects included): such answers are passed on to the console as they came.
boost::asio::awaitable<core::Result<core::json::Value>> get_masked_json(VistrelOptions options,
                                                                        std::string base_url,
                                                                        std::string path);

// The path of the activity feed: "/api/node/activity?limit=50", with "updated_since={cursor}&"
// before the limit when there is a cursor.
std::string activity_path(std::optional<std::uint64_t> cursor);

// The activity feed as a generic JSON value by `get_masked_json`, otherwise unexamined.
boost::asio::awaitable<core::Result<core::json::Value>> fetch_activity(
    VistrelOptions options, std::string base_url, std::optional<std::uint64_t> cursor);

// A success answer's whole body read as a generic JSON value. Failures: the HTTP client's text for
// a body it cannot read, or "error decoding response body: " and the reader's description.
boost::asio::awaitable<core::Result<core::json::Value>> read_json_body(
    net::StreamedResponse response);

// The text of an undecodable body, without the reader's description (for answers that carry
// secrets).
inline constexpr std::string_view decoding_failure_message = "error decoding response body";

}  // namespace node::vistrel
