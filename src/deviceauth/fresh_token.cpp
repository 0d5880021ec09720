#include "deviceauth/fresh_token.hpp"

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/secret_mask.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"

#include <array>

namespace node::deviceauth {
namespace {

namespace json = core::json;

// Texts by which a refresh failure shows that the grant itself was refused, as opposed to a
// failure on the way (network, an answer that is neither tokens nor a refusal).
constexpr std::array<std::string_view, 6> refusal_markers = {
    "no refresh token", "invalid_grant", "unauthorized", "(400", "(401", "(403"};

// Only the two tokens identify a session here; type and times are ignored. Two absent refresh
// tokens compare equal.
bool same_tokens(const TokenSet& a, const TokenSet& b) {
    return a.access_token == b.access_token && a.refresh_token == b.refresh_token;
}

}  // namespace

boost::asio::awaitable<core::Result<TokenSet>> refresh(TokenSet saved, AccountService service,
                                                       const rt::Clock& clock) {
    if (!saved.refresh_token || core::is_blank(*saved.refresh_token))
        co_return core::Error("saved session has no refresh token");
    const json::Value body = json::Object{{"client_id", service.client_id},
                                          {"grant_type", "refresh_token"},
                                          {"refresh_token", *saved.refresh_token}};
    auto response = co_await post_json(service, service.token_url(), json::to_text(body));
    if (!response)
        co_return std::move(response).error();
    const std::string status = status_words(response->status);
    auto answer = json::read_text<TokenResponse>(response->body);
    // The service may echo the refresh token the node sent, or the access token saved beside it
    // (a service that names the session it refuses); no failure text carries either.
    const std::string_view sent = *saved.refresh_token;
    const std::string_view stale = saved.access_token;
    if (!answer) {
        co_return core::Error("unexpected refresh response (" + status +
                              "): " + core::mask_secrets(answer.error().message(), {sent, stale}) +
                              ": " + quoted_body(response->body, {sent, stale}));
    }
    if (!answer->access_token) {
        co_return core::Error(
            "refresh failed (" + status + "): " +
            core::mask_secrets(answer->error.value_or("missing_access_token"), {sent, stale}) +
            " " + core::mask_secrets(answer->error_description.value_or(""), {sent, stale}));
    }
    TokenSet next;
    next.access_token = std::move(*answer->access_token);
    next.refresh_token =
        answer->refresh_token ? std::move(answer->refresh_token) : std::move(saved.refresh_token);
    next.token_type =
        answer->token_type ? std::move(answer->token_type) : std::move(saved.token_type);
    next.expires_in = answer->expires_in ? answer->expires_in : saved.expires_in;
    next.obtained_at_epoch_seconds = clock.epoch_seconds();
    co_return next;
}

// A case-sensitive search anywhere in the text, so a marker inside a quoted body counts as well.
bool is_refusal(std::string_view failure) {
    for (std::string_view marker : refusal_markers)
        if (failure.find(marker) != std::string_view::npos)
            return true;
    return false;
}

core::Result<TokenSet> resolve_refresh_failure(const std::filesystem::path& path,
                                               const TokenSet& failed, std::string_view failure,
                                               std::uint64_t now_epoch_seconds) {
    if (!is_refusal(failure))
        return core::Error("auth_refresh_failed: " + std::string(failure));
    if (auto current = load(path); current && !same_tokens(*current, failed)) {
        // Another caller rotated the session after this one read the file.
        if (token_is_fresh(*current, now_epoch_seconds))
            return std::move(*current);
        return core::Error(std::string(session_rotated_message));
    }
    clear(path);
    return auth_required_error(std::string(session_expired_message));
}

boost::asio::awaitable<core::Result<TokenSet>> load_fresh(std::filesystem::path path,
                                                          AccountService service,
                                                          const rt::Clock& clock) {
    auto saved = load(path);
    if (!saved)
        co_return auth_required_error(std::string(sign_in_first_message));
    if (token_is_fresh(*saved, clock.epoch_seconds()))
        co_return std::move(*saved);
    auto refreshed = co_await refresh(*saved, std::move(service), clock);
    if (!refreshed) {
        co_return resolve_refresh_failure(path, *saved, refreshed.error().message(),
                                          clock.epoch_seconds());
    }
    // A new set that cannot be kept is not handed out: its message reaches the caller unprefixed.
    if (auto st = save(path, *refreshed); !st)
        co_return std::move(st).error();
    co_return std::move(refreshed).value();
}

std::string user_auth_error(std::string_view message) {
    std::string_view rest;
    if (message.starts_with("auth_required:")) {
        // 14 is the length of "auth_required:" and 20 below that of "auth_refresh_failed:"; each
        // must change with its prefix.
        rest = message.substr(14);
    } else if (message.starts_with("auth_refresh_failed:")) {
        rest = message.substr(20);
    } else {
        return std::string(message);
    }
    rest = core::trim(rest);
    // For "auth_required:" followed only by spaces the whole message is returned, so the user does
    // not get an empty text.
    return std::string(rest.empty() ? message : rest);
}

}  // namespace node::deviceauth
