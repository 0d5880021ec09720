/*
 * Reads, writes and judges the saved sign-in. load and save are the file side, and save writes the
 * text that token_set_file_text builds. The rest are questions about a set in memory that build on
 * one another: requires_sign_in asks token_is_fresh, which asks token_expiry, which looks inside
 * the access token first. The caller passes the current time, so these answers depend on the
 * arguments alone.
 */
#include "deviceauth/token_set.hpp"

#include "config/atomic_write.hpp"
#include "config/private_file.hpp"
#include "core/base64.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "rt/clock.hpp"

#include <string_view>

namespace node::deviceauth {
namespace {

namespace json = core::json;

// The "exp" of a JWT's payload, when the token is one and the payload says so.
std::optional<std::uint64_t> jwt_expiry(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    // With no second dot, find gives npos and substr keeps the whole rest, so "a.b" is decoded
    // like "a.b.c".
    payload = payload.substr(0, payload.find('.'));
    auto bytes = core::decode_base64_url(payload);
    if (!bytes)
        return std::nullopt;
    auto doc = json::parse_value(*bytes);
    if (!doc)
        return std::nullopt;
    const json::Value* exp = doc->find("exp");
    // Only a whole, non-negative number within 64 bits is an expiry; 1.7e9 or "1700000000" is not.
    if (exp == nullptr || exp->kind() != json::Kind::UInt)
        return std::nullopt;
    return exp->as_u64();
}

}  // namespace

std::optional<std::uint64_t> token_expiry(const TokenSet& set) {
    if (auto exp = jwt_expiry(set.access_token))
        return exp;
    // Both numbers are needed: a lifetime of 3600 obtained at 1000 ends at 4600, but either one
    // alone gives no date.
    if (set.obtained_at_epoch_seconds && set.expires_in)
        return rt::saturating_add(*set.obtained_at_epoch_seconds, *set.expires_in);
    return std::nullopt;
}

bool token_is_fresh(const TokenSet& set, std::uint64_t now_epoch_seconds) {
    const auto expiry = token_expiry(set);
    if (!expiry)
        return true;
    // With now at 1000 and the margin of 60, an expiry of 1060 is already stale and 1061 is still
    // fresh.
    return *expiry > rt::saturating_add(now_epoch_seconds, freshness_margin_seconds);
}

bool requires_sign_in(const TokenSet& set, std::uint64_t now_epoch_seconds) {
    if (token_is_fresh(set, now_epoch_seconds))
        return false;
    return !set.refresh_token || core::is_blank(*set.refresh_token);
}

std::optional<TokenSet> load(const std::filesystem::path& path) {
    bool missing = false;
    auto text = config::read_private_file(path, missing);
    if (!text.ok())
        return std::nullopt;
    auto set = json::read_text<TokenSet>(*text);
    if (!set)
        return std::nullopt;
    return std::move(set).value();
}

core::Status save(const std::filesystem::path& path, const TokenSet& set) {
    // "auth.json" keeps the mode of its exclusive creation: 0600 reduced by the creation mask.
    return config::atomic_write_private(path, token_set_file_text(set),
                                        config::PrivateMode::masked_0600);
}

void clear(const std::filesystem::path& path) {
    std::error_code ignored;
    // The error_code overload reports a file-system failure through its argument instead of
    // throwing.
    std::filesystem::remove(path, ignored);
}

std::string token_set_file_text(const TokenSet& set) {
    return json::to_text(set, json::Layout::Indented);
}

}  // namespace node::deviceauth
