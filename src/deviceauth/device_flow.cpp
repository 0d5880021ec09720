/*
 * Runs the device sign-in against the account service and turns its JSON answers into results. One
 * request obtains a device code; a loop then waits, asks the token endpoint and hands each answer
 * to a judging function, which ends the loop with tokens or an error, or lets it go on. The wait
 * between requests is shared between loop and judge, since a "slow_down" answer lengthens it for
 * all later rounds. The two console entry points wrap these steps, cut errors down to their top
 * message and, for the poll, save the tokens.
 */
#include "deviceauth/device_flow.hpp"

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "net/http_client.hpp"

#include <algorithm>

namespace node::deviceauth {
namespace {

namespace json = core::json;

// Only the top message reaches the page.
core::Error top_only(const core::Error& e) {
    return core::Error(e.message());
}

}  // namespace

boost::asio::awaitable<core::Result<DeviceCodeResponse>> start(AccountService service) {
    const json::Value body =
        json::Object{{"client_id", service.client_id}, {"scope", service.scope}};
    // The coroutine owns its copy of the service, so the reference post_json takes stays valid
    // across the suspension.
    auto response =
        co_await post_json(service, service.device_authorization_url(), json::to_text(body));
    if (!response)
        co_return std::move(response).error();
    // The status is checked before parsing, so an error page is reported with its status and not
    // as a malformed answer.
    if (!response->success()) {
        co_return core::Error("device_authorization failed (" + status_words(response->status) +
                              "): " + quoted_body(response->body));
    }
    auto answer = json::read_text<DeviceCodeResponse>(response->body);
    if (!answer) {
        co_return core::Error("unexpected device_authorization response: " +
                              answer.error().message() + ": " + quoted_body(response->body));
    }
    co_return std::move(answer).value();
}

namespace {

// What one answer of the token endpoint means for the poll: the new set, a failure, or none to
// keep polling (with the interval lengthened after "slow_down"). The status is not examined:
// pending and slow-down answers come with 400.
core::Result<std::optional<TokenSet>> judge_token_answer(unsigned status, std::string_view body,
                                                         std::uint64_t& wait_seconds,
                                                         std::uint64_t now_epoch_seconds) {
    // The outer Result carries failure and the inner optional tells "done" from "ask again", so an
    // empty optional is a success that keeps the loop running.
    auto answer = json::read_text<TokenResponse>(body);
    if (!answer)
        return core::Error("unexpected token response: " + answer.error().message());
    // A token is looked for before an error, so an answer that holds both counts as a sign-in.
    if (answer->access_token) {
        TokenSet set;
        set.access_token = std::move(*answer->access_token);
        set.refresh_token = std::move(answer->refresh_token);
        set.token_type = std::move(answer->token_type);
        set.expires_in = answer->expires_in;
        set.obtained_at_epoch_seconds = now_epoch_seconds;
        return std::optional<TokenSet>(std::move(set));
    }
    if (!answer->error) {
        return core::Error("token endpoint returned " + status_words(status) +
                           " with neither a token nor an error");
    }
    if (*answer->error == "slow_down") {
        // The longer wait stays for the rest of the poll: from 5 seconds, two such answers give 10
        // and then 15.
        wait_seconds = rt::saturating_add(wait_seconds, slow_down_step_seconds);
        return std::optional<TokenSet>();
    }
    if (*answer->error == "authorization_pending")
        return std::optional<TokenSet>();
    return core::Error("device authorization failed: " + *answer->error + " " +
                       answer->error_description.value_or(""));
}

}  // namespace

boost::asio::awaitable<core::Result<TokenSet>> poll(std::string device_code, std::uint64_t interval,
                                                    std::uint64_t expires_in,
                                                    AccountService service,
                                                    const rt::Clock& clock) {
    // An interval of 0 becomes 1, so the loop pauses between requests.
    std::uint64_t wait_seconds = std::max<std::uint64_t>(interval, 1);
    // The deadline uses the steady clock, so setting the wall clock neither shortens nor extends
    // it. Saturation keeps a huge expires_in from wrapping round to a deadline already past.
    const rt::Clock::TimePoint deadline = rt::saturating_add(
        clock.steady_now(), rt::saturating_seconds(std::max<std::uint64_t>(expires_in, 1)));
    // Built once and sent unchanged in each round; device_code is moved from here and must not be
    // read afterwards.
    const std::string body = json::to_text(json::Value(json::Object{
        {"client_id", service.client_id},
        {"device_code", std::move(device_code)},
        {"grant_type", device_code_grant_type},
    }));
    // The deadline is checked before each wait only, so an answer to a request that went out
    // after it is still used.
    while (clock.steady_now() < deadline) {
        // Sleeping comes before the first request too. With interval 5, expires_in 12 and instant
        // answers, the checks at 0, 5 and 10 seconds pass, the last request goes out at 15, and
        // the next check ends the loop.
        co_await clock.sleep(rt::saturating_seconds(wait_seconds));
        // A request that cannot be sent ends the poll with the client's text; an answer whose body
        // cannot be read counts as an unexpected answer.
        auto response = co_await open_json(service, service.token_url(), body);
        if (!response)
            co_return std::move(response).error();
        auto answer_body = co_await response->read_all(net::kDefaultBodyCap);
        if (!answer_body)
            co_return core::Error("unexpected token response: " + answer_body.error().message());
        // The wall-clock time is taken once the body has been read, and becomes the time the set
        // was obtained.
        auto step = judge_token_answer(response->head().status, *answer_body, wait_seconds,
                                       clock.epoch_seconds());
        if (!step)
            co_return std::move(step).error();
        // `*step` is the optional and `**step` the token set inside it; when the optional is
        // empty, control returns to the deadline check.
        if (*step)
            co_return std::move(**step);
    }
    co_return core::Error(std::string(device_code_expired_message));
}

boost::asio::awaitable<core::Result<std::string>> device_auth_start(AccountService service) {
    auto started = co_await start(std::move(service));
    if (!started)
        co_return top_only(started.error());
    co_return json::to_text(*started);
}

boost::asio::awaitable<core::Result<std::string>> device_auth_poll(
    config::AppDirs dirs, std::string device_code, std::uint64_t interval, std::uint64_t expires_in,
    AccountService service, const rt::Clock& clock) {
    auto set =
        co_await poll(std::move(device_code), interval, expires_in, std::move(service), clock);
    if (!set)
        co_return top_only(set.error());
    auto path = config::auth_path(dirs);
    if (!path)
        co_return top_only(path.error());
    // Saving comes last, so an earlier sign-in is left alone by a poll that fails or expires.
    if (auto st = save(*path, *set); !st)
        co_return top_only(st.error());
    co_return std::string("null");
}

}  // namespace node::deviceauth
