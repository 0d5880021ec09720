#include "vistrel/client.hpp"

#include "config/paths.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "deviceauth/fresh_token.hpp"
#include "net/reason_phrase.hpp"
#include "vistrel/base_url.hpp"

namespace node::vistrel {

namespace asio = boost::asio;
namespace json = core::json;

namespace {
constexpr std::size_t detail_chars = 240;
}  // namespace

net::ClientOptions service_client_options(const VistrelOptions& options) {
    net::ClientOptions client;
    // The bearer token goes with every request; a redirect could hand it, or the origin of the
    // executor download, to another host.
    client.max_redirects = 0;
    client.connect_timeout = options.timings.http_connect;
    client.inactivity_timeout = options.timings.http_inactivity;
    client.extra_ca_pem = options.extra_ca_pem;
    return client;
}

std::string request_failure_text(unsigned status, std::string_view body) {
    std::string text = core::decode_utf8_lossy(body);
    std::string detail;
    if (auto parsed = json::parse_value(text); parsed.ok()) {
        if (const json::Value* error = parsed->find("error");
            error != nullptr && error->is_string() && !error->as_string().empty()) {
            detail = error->as_string();
        }
    }
    if (detail.empty())
        detail = std::string(core::truncate_chars(text, detail_chars));
    return "Vistrel request failed (" + net::status_text(status) + "): " + detail;
}

asio::awaitable<core::Result<net::StreamedResponse>> node_request(VistrelOptions options,
                                                                  std::string base_url,
                                                                  std::string method,
                                                                  std::string path,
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
    if (response.head().success())
        co_return response;
    const unsigned status = response.head().status;
    auto text = co_await response.read_all(net::kDefaultBodyCap);
    co_return core::Error(request_failure_text(status, text.ok() ? *text : std::string()));
}

std::string activity_path(std::optional<std::uint64_t> cursor) {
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
    NODE_CO_TRY(net::StreamedResponse response,
                co_await node_request(options, std::move(base_url), "GET", activity_path(cursor)));
    co_return co_await read_json_body(std::move(response));
}

}  // namespace node::vistrel
