#pragma once
// Fresh access tokens from the saved sign-in: the saved set while it is fresh, otherwise the one
// the refresh-token grant gives, saved before it is returned. There is no lock: callers in this and
// other processes may refresh the same set at once, and a refresh refused because another caller
// rotated the session first is reconciled through the file.
//
// Failures that mean "sign in again" start with "auth_required:" and are of the kind
// Errc::auth_required (deviceauth/errc.hpp), by which callers recognise them; failures after which
// the saved sign-in stays and a retry may succeed start with "auth_refresh_failed:".

#include "core/error.hpp"
#include "deviceauth/account_service.hpp"
#include "deviceauth/errc.hpp"
#include "deviceauth/token_set.hpp"
#include "rt/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace node::deviceauth {

inline constexpr std::string_view sign_in_first_message =
    "auth_required: sign in with Quorlande first";
inline constexpr std::string_view session_expired_message =
    "auth_required: saved session expired; sign in with Quorlande again";
inline constexpr std::string_view session_rotated_message =
    "auth_refresh_failed: saved session was rotated by another process; retry";

// The refresh-token grant for `saved`. Fails with "saved session has no refresh token", the HTTP
// client's error text, "unexpected refresh response ({status}): {reader error}: {body}" (token
// values in the body, and the saved set's own tokens wherever they appear, redacted) or "refresh
// failed ({status}): {error} {description}". The answer's status is not examined: the body alone
// tells success from refusal.
boost::asio::awaitable<core::Result<TokenSet>> refresh(TokenSet saved, AccountService service,
                                                       const rt::Clock& clock);

// True when a refresh failure text says the account service refused the grant itself.
bool is_refusal(std::string_view failure);

// What to use after the refresh of `failed` failed with `failure`: a refusal while the file holds
// other, fresh tokens is another caller's rotation and gives those; with other tokens that are not
// fresh either, the rotation message; with the same tokens (or none) the session is dead, the file
// is deleted and the expiry message comes back. Any other failure is "auth_refresh_failed: " and
// its text, and the file is kept.
core::Result<TokenSet> resolve_refresh_failure(const std::filesystem::path& path,
                                               const TokenSet& failed, std::string_view failure,
                                               std::uint64_t now_epoch_seconds);

// A set whose access token stays usable for more than the freshness margin, or was just issued.
boost::asio::awaitable<core::Result<TokenSet>> load_fresh(
    std::filesystem::path path, AccountService service = {},
    const rt::Clock& clock = rt::system_clock());

// The message as the user sees it: without a leading "auth_required:" or "auth_refresh_failed:"
// and trimmed; unchanged when it has no such prefix or nothing is left after it.
std::string user_auth_error(std::string_view message);

}  // namespace node::deviceauth
