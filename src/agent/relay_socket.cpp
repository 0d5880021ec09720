#include "agent/detail/relay_socket.hpp"

#include "agent/connection.hpp"
#include "deviceauth/fresh_token.hpp"

#include <string>
#include <utility>
#include <variant>

namespace node::agent {

boost::asio::awaitable<core::Result<net::WebSocket>> open_relay_socket(
    const run_context::AppHandle& app, const NodeConfig& config) {
    auto tokens = co_await deviceauth::load_fresh(config.token_path, app.account_service);
    if (!tokens)
        co_return std::move(tokens).error();

    // The client checks the header value: a token with characters a header may not hold, or too
    // long for one, is an error before anything is sent, and the token never appears in an error
    // text.
    net::Headers headers{{"Authorization", "Bearer " + tokens->access_token}};
    net::WsClientOptions options;
    options.extra_ca_pem = app.extra_ca_pem;
    // The relay's own limits: inline images travel in job frames, so one message may be large.
    options.max_message_bytes = 64ull << 20;
    options.max_frame_bytes = 16ull << 20;
    options.close_limit = app.timings.relay_close_limit;
    options.tcp_user_timeout = app.timings.relay_tcp_user_timeout;

    auto outcome = co_await net::connect_websocket(
        net::WsConnectRequest(config.relay_url, std::move(headers)), std::move(options));
    if (!outcome)
        co_return std::move(outcome).error();
    if (auto* refused = std::get_if<net::WsUpgradeRefused>(&*outcome)) {
        if (refused->status == 401)
            co_return core::Error(std::string(session_rejected_message));
        co_return core::Error(refused->message());
    }
    co_return std::get<net::WebSocket>(std::move(*outcome));
}

}  // namespace node::agent
