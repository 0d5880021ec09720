#pragma once
// The saved sign-in: the account service's tokens kept in "auth.json", and the rules that say
// whether its access token may still be used.

#include "core/error.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace node::deviceauth {

struct TokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> token_type;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> obtained_at_epoch_seconds;

    friend bool operator==(const TokenSet&, const TokenSet&) = default;
};

// The file lists all five keys, an absent value as null.
NODE_JSON_RECORD(
    TokenSet, "struct TokenSet", required("access_token", &TokenSet::access_token),
    optional("refresh_token", &TokenSet::refresh_token).write_null(),
    optional("token_type", &TokenSet::token_type).write_null(),
    optional("expires_in", &TokenSet::expires_in).write_null(),
    optional("obtained_at_epoch_seconds", &TokenSet::obtained_at_epoch_seconds).write_null());

// The token endpoint's answer, to the refresh grant and to the device-code grant alike.
struct TokenResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> token_type;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

NODE_JSON_RECORD(TokenResponse, "struct TokenResponse",
                 optional("access_token", &TokenResponse::access_token),
                 optional("refresh_token", &TokenResponse::refresh_token),
                 optional("token_type", &TokenResponse::token_type),
                 optional("expires_in", &TokenResponse::expires_in),
                 optional("error", &TokenResponse::error),
                 optional("error_description", &TokenResponse::error_description));

// An access token is used only while more than this many seconds of it remain.
inline constexpr std::uint64_t freshness_margin_seconds = 60;

// When the access token expires, in seconds since the epoch: the "exp" of a JWT payload (URL-safe
// Base64, unpadded or canonically padded), else "obtained_at_epoch_seconds" plus "expires_in"
// (held at the largest value). None when neither tells: such a token never goes stale.
std::optional<std::uint64_t> token_expiry(const TokenSet& set);

// True while the expiry lies more than the margin after `now_epoch_seconds`, or is unknown.
bool token_is_fresh(const TokenSet& set, std::uint64_t now_epoch_seconds);

// True when the set is not fresh and has no refresh token, or only a blank one.
bool requires_sign_in(const TokenSet& set, std::uint64_t now_epoch_seconds);

// The saved set, or none when the file is missing, unreadable or no valid set. Never fails.
std::optional<TokenSet> load(const std::filesystem::path& path);

// Replaces the file privately and atomically (parent folders created). Fails with the operating
// system's error text.
core::Status save(const std::filesystem::path& path, const TokenSet& set);

// Deletes the file; every failure, a missing file included, is ignored.
void clear(const std::filesystem::path& path);

// The file's text: indented, all five keys in order, no final newline.
std::string token_set_file_text(const TokenSet& set);

}  // namespace node::deviceauth
