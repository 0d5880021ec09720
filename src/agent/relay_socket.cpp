#include "agent/detail/relay_socket.hpp"

#include "agent/connection.hpp"
#include "agent/detail/unless_stopped.hpp"
#include "deviceauth/fresh_token.hpp"
#include "net/errc.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace node::agent {

namespace {

// Whole seconds as a plain number, anything else with the decimals it needs ("30", "0.25").
std::string seconds_text(std::chrono::milliseconds span) {
    std::string text = std::to_string(span.count() / 1000);
    if (const auto rest = span.count() % 1000; rest != 0) {
        std::string decimals = std::to_string(1000 + rest).substr(1);
        while (decimals.back() == '0')
            decimals.pop_back();
        text += "." + decimals;
    }
    return text;
}

}  // namespace

boost::asio::awaitable<std::optional<core::Result<net::WebSocket>>> open_relay_socket(
    const RelayApp& app, const NodeConfig& config, const run_context::StopSignal& stop) {
    // A stop does not drop a refresh whose request has gone out: the service may have rotated the
    // session already, and only its answer, saved by `load_fresh`, holds the new refresh token.
    auto sent = std::make_shared<bool>(false);
    deviceauth::AccountService service = app.account_service;
    service.on_request_sent = [sent] { *sent = true; };
    // Every value the awaited expressions take is a named local: g++ 12 destroys some temporaries
    // of a co_await expression twice.
    std::function<bool()> went_out = [sent] { return *sent; };
    auto refresh = deviceauth::load_fresh(config.token_path, std::move(service));
    auto tokens = co_await unless_stopped(std::move(refresh), stop, std::move(went_out));
    if (!tokens)
        co_return std::nullopt;
    if (!*tokens)
        co_return std::move(*tokens).error();

    // The client checks the header value: a token with characters a header may not hold, or too
    // long for one, is an error before anything is sent, and the token never appears in an error
    // text.
    net::Headers headers{{"Authorization", "Bearer " + (*tokens)->access_token}};
    net::WsClientOptions options;
    options.extra_ca_pem = app.extra_ca_pem;
    options.connect_deadline = app.timings.relay_setup_limit;
    options.lookup = app.relay_lookup;
    // The relay's own limits: inline images travel in job frames, so one message may be large.
    options.max_message_bytes = 64ull << 20;
    options.max_frame_bytes = 16ull << 20;
    options.close_limit = app.timings.relay_close_limit;
    options.tcp_user_timeout = app.timings.relay_tcp_user_timeout;

    net::WsConnectRequest request(config.relay_url, std::move(headers));
    auto connect = net::connect_websocket(std::move(request), std::move(options));
    auto outcome = co_await unless_stopped(std::move(connect), stop);
    if (!outcome)
        co_return std::nullopt;
    if (!*outcome) {
        core::Error failure = std::move(*outcome).error();
        if (auto phase = net::timed_out_phase(failure)) {
            std::string text = "relay connection set-up timed out after " +
                               seconds_text(app.timings.relay_setup_limit) + " s (" +
                               std::string(*phase) + ")";
            co_return core::Error(std::move(text), std::move(failure));
        }
        co_return failure;
    }
    if (auto* refused = std::get_if<net::WsUpgradeRefused>(&**outcome)) {
        if (refused->status == 401)
            co_return deviceauth::auth_required_error(std::string(session_rejected_message));
        co_return core::Error(refused->message());
    }
    co_return std::get<net::WebSocket>(std::move(**outcome));
}

}  // namespace node::agent
