#pragma once
// Signing the node in with the OAuth 2.0 device authorization grant: `start` asks the account
// service for a device code that the user approves in a browser, `poll` asks the token endpoint at
// the agreed interval until the approval arrives. The console's two sign-in commands run these and
// save the result as the new sign-in.

#include "config/paths.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "deviceauth/account_service.hpp"
#include "deviceauth/token_set.hpp"
#include "rt/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace node::deviceauth {

inline constexpr std::string_view device_code_grant_type =
    "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view device_code_expired_message =
    "device code expired before it was approved";
// Added to the interval on every "slow_down" answer.
inline constexpr std::uint64_t slow_down_step_seconds = 5;

// The device authorization endpoint's answer. Written, it is the reply of the start command: the
// six keys in this order, "verification_uri_complete" null when absent.
struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::optional<std::string> verification_uri_complete;
    std::uint64_t interval = 5;
    std::uint64_t expires_in = 600;
};

NODE_JSON_RECORD(DeviceCodeResponse, "struct DeviceCodeResponse",
                 required("device_code", &DeviceCodeResponse::device_code),
                 required("user_code", &DeviceCodeResponse::user_code),
                 required("verification_uri", &DeviceCodeResponse::verification_uri),
                 optional("verification_uri_complete",
                          &DeviceCodeResponse::verification_uri_complete)
                     .write_null(),
                 with_default("interval", &DeviceCodeResponse::interval, std::uint64_t{5}),
                 with_default("expires_in", &DeviceCodeResponse::expires_in, std::uint64_t{600}));

using DeviceAuthStart = DeviceCodeResponse;

// Asks for a device code. Fails with the HTTP client's error text, "device_authorization failed
// ({status}): {body}" or "unexpected device_authorization response: {reader error}: {body}", the
// body quoted with token values redacted.
boost::asio::awaitable<core::Result<DeviceCodeResponse>> start(AccountService service);

// Polls the token endpoint every max(interval, 1) seconds (5 more after each "slow_down") until
// it answers with a token, checking before each wait whether max(expires_in, 1) seconds have
// passed. All arithmetic on the interval and the deadline saturates. Fails with "device code
// expired before it was approved", the HTTP client's error text, "unexpected token response:
// {reason}", "device authorization failed: {error} {description}" or "token endpoint returned
// {status} with neither a token nor an error".
boost::asio::awaitable<core::Result<TokenSet>> poll(std::string device_code, std::uint64_t interval,
                                                    std::uint64_t expires_in,
                                                    AccountService service, const rt::Clock& clock);

// The body of the console command `device_auth_start`: the compact `DeviceAuthStart` reply, or
// the failure's top message alone.
boost::asio::awaitable<core::Result<std::string>> device_auth_start(AccountService service = {});

// The body of the console command `device_auth_poll` (arguments "deviceCode", "interval",
// "expiresIn", read by the command layer): polls, saves the new sign-in to "auth.json" and replies
// JSON null; or the failure's top message alone ("unknown path", the save's message among them).
// Nothing is written on any failure.
boost::asio::awaitable<core::Result<std::string>> device_auth_poll(
    config::AppDirs dirs, std::string device_code, std::uint64_t interval, std::uint64_t expires_in,
    AccountService service = {}, const rt::Clock& clock = rt::system_clock());

}  // namespace node::deviceauth
