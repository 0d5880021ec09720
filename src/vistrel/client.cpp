#include "vistrel/client.hpp"

#include "config/paths.hpp"
#include "core/json.hpp"
#include "core/secret_mask.hpp"
#include "core/text.hpp"
#include "deviceauth/fresh_token.hpp"
#include "net/reason_phrase.hpp"
#include "vistrel/detail/base_url.hpp"

namespace node::vistrel {

namespace asio = boost::asio;
namespace json = core::json;

namespace {

constexpr std::size_t detail_chars = 240;
// What a failure answer quotes is short; the rest of its body is never read, however much the
// service sends.
constexpr std::size_t failure_body_cap = 64 << 10;
// Ends a detail that was cut.
constexpr std::string_view cut_mark = "\u2026";

// What the service said about the failure, whole: its "error" member when the (read part of the)
// body is JSON with a non-empty string there, otherwise the body text itself.
struct ServiceDetail {
    std::string text;
    bool from_error = false;
};

ServiceDetail service_detail(std::string body_text) {
    if (auto parsed = json::parse_value(body_text); parsed.ok()) {
        if (const json::Value* error = parsed->find("error");
            error != nullptr && error->is_string() && !error->as_string().empty()) {
            return {error->as_string(), true};
        }
    }
    return {std::move(body_text), false};
}

// The detail as quoted: at most 240 characters. An "error" that was cut says so with "…"; a body
// text is quoted as its first characters.
std::string cut_detail(const ServiceDetail& detail) {
    const std::string_view kept = core::truncate_chars(detail.text, detail_chars);
    std::string quoted(kept);
    if (detail.from_error && kept.size() < detail.text.size())
        quoted += cut_mark;
    return quoted;
}

// At most `failure_body_cap` bytes of a failure answer's body. The connection closes with the
// response, so nothing beyond is read. A body that cannot be read counts as empty.
asio::awaitable<std::string> read_failure_body(net::StreamedResponse response) {
    std::string body;
    while (body.size() < failure_body_cap) {
        auto piece = co_await response.next_chunk();
        if (!piece.ok())
            co_return std::string();
        if (!*piece)
            break;
        body += **piece;
    }
    if (body.size() > failure_body_cap)
        body.resize(failure_body_cap);
    co_return body;
}

}  // namespace

net::ClientOptions service_client_options(const VistrelOptions& options) {
    net::ClientOptions client = net::ClientOptions::limited(options.timings);
    // The bearer token goes with every request; a redirect could hand it, or the origin of the
    // executor download, to another host.
    client.max_redirects = 0;
    client.extra_ca_pem = options.extra_ca_pem;
    return client;
}

ServiceAnswer::ServiceAnswer(net::StreamedResponse r, std::string token,
                             const std::vector<std::string>& held)
    : response(std::move(r)) {
    secrets_.push_back(std::move(token));
    secrets_.insert(secrets_.end(), held.begin(), held.end());
}

std::vector<std::string_view> ServiceAnswer::secrets() const {
    return {secrets_.begin(), secrets_.end()};
}

std::string ServiceAnswer::mask(std::string_view text) const {
    return core::mask_secrets(text, secrets());
}

std::string request_failure_text(unsigned status, std::string_view body,
                                 std::span<const std::string_view> secrets) {
    // Masked whole, before anything is cut: the body as sent, and the "error" read out of it,
    // whose decoding can spell a secret that its escaped form in the body did not.
    ServiceDetail detail =
        service_detail(core::decode_utf8_lossy(core::mask_secrets(body, secrets)));
    if (detail.from_error)
        detail.text = core::mask_secrets(detail.text, secrets);
    return "Vistrel request failed (" + net::status_text(status) + "): " + cut_detail(detail);
}

namespace {

asio::awaitable<core::Result<ServiceAnswer>> open_request(const VistrelOptions& options,
                                                          const std::string& base_url,
                                                          std::string method,
                                                          const std::string& path,
                                                          std::optional<json::Value> body) {
    NODE_CO_TRY(std::string origin, normalize_base_url(base_url));
    NODE_CO_TRY(auto token_file, config::auth_path(options.dirs));
    auto tokens = co_await deviceauth::load_fresh(token_file, options.account, *options.clock);
    if (!tokens.ok())
        co_return core::Error(tokens.error().message());
    NODE_CO_TRY(net::HttpClient client, net::HttpClient::make(service_client_options(options)));

    net::Request request(std::move(method), origin + path);
    request.headers.emplace_back("Authorization", "Bearer " + tokens->access_token);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json::to_text(*body);
    }
    auto opened = co_await client.open(std::move(request));
    if (!opened.ok())
        co_return std::move(opened).error();
    net::StreamedResponse response = std::move(opened).value();
    const bool success = response.head().success();
    const unsigned status = response.head().status;
    ServiceAnswer answer(std::move(response), tokens->access_token, options.held_credentials);
    if (success)
        co_return answer;
    const std::string failure_body = co_await read_failure_body(std::move(answer.response));
    co_return core::Error(request_failure_text(status, failure_body, answer.secrets()));
}

}  // namespace

asio::awaitable<core::Result<net::StreamedResponse>> node_request(VistrelOptions options,
                                                                  std::string base_url,
                                                                  std::string method,
                                                                  std::string path,
                                                                  std::optional<json::Value> body) {
    NODE_CO_TRY(ServiceAnswer answer,
                co_await open_request(options, base_url, std::move(method), path, std::move(body)));
    co_return std::move(answer.response);
}

asio::awaitable<core::Result<ServiceAnswer>> open_service_answer(VistrelOptions options,
                                                                 std::string base_url,
                                                                 std::string method,
                                                                 std::string path) {
    co_return co_await open_request(options, base_url, std::move(method), path, std::nullopt);
}

asio::awaitable<core::Result<json::Value>> get_masked_json(VistrelOptions options,
                                                           std::string base_url, std::string path) {
    NODE_CO_TRY(ServiceAnswer answer,
                co_await open_request(options, base_url, "GET", path, std::nullopt));
    // The reader's description of a body it refuses can quote the value it stopped at.
    auto value = co_await read_json_body(std::move(answer.response));
    if (!value.ok())
        co_return core::Error(answer.mask(value.error().message()));
    co_return core::mask_json_secrets(*value, answer.secrets());
}

std::string activity_path(std::optional<std::uint64_t> cursor) {
    // Tests for presence, not for zero: a cursor of 0 still sends "updated_since=0".
    if (!cursor)
        return "/api/node/activity?limit=50";
    return "/api/node/activity?updated_since=" + std::to_string(*cursor) + "&limit=50";
}

asio::awaitable<core::Result<json::Value>> read_json_body(net::StreamedResponse response) {
    auto text = co_await response.read_all(net::kDefaultBodyCap);
    if (!text.ok())
        co_return core::Error(text.error().message());
    auto value = json::parse_value(*text);
    if (!value.ok()) {
        co_return core::Error(std::string(decoding_failure_message) + ": " +
                              value.error().message());
    }
    co_return std::move(value).value();
}

asio::awaitable<core::Result<json::Value>> fetch_activity(VistrelOptions options,
                                                          std::string base_url,
                                                          std::optional<std::uint64_t> cursor) {
    co_return co_await get_masked_json(std::move(options), std::move(base_url),
                                       activity_path(cursor));
}

}  // namespace node::vistrel
