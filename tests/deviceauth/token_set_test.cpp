#include "deviceauth/token_set.hpp"
#include "deviceauth/fresh_token.hpp"

#include "core/base64.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>
#include <vector>

namespace node::deviceauth {
namespace {

namespace fs = std::filesystem;
using node::testing::read_file;
using node::testing::TempFolder;
using node::testing::write_file;

constexpr std::uint64_t now = 1'700'000'000;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::string url_safe(std::string standard, bool keep_padding) {
    for (char& c : standard) {
        if (c == '+')
            c = '-';
        if (c == '/')
            c = '_';
    }
    if (!keep_padding)
        standard.erase(standard.find_last_not_of('=') + 1);
    return standard;
}

// A JWT-shaped token around `payload_json`.
std::string jwt(const std::string& payload_json, bool keep_padding = false) {
    return "eyJhbGciOiJub25lIn0." + url_safe(core::encode_base64(payload_json), keep_padding) +
           ".c2ln";
}

TokenSet with_access(std::string token) {
    TokenSet s;
    s.access_token = std::move(token);
    return s;
}

// Freshness: a JWT's "exp" decides when it is readable, else obtained-at plus expires-in, else
// the token never goes stale; more than 60 seconds must remain.
TEST(TokenFreshnessTest, Cases) {
    // A payload that pads to "=" under the standard encoding, so the padded form is really tried.
    std::string padded_payload = R"({"exp":)" + std::to_string(now - 1) + "}";
    while (core::encode_base64(padded_payload).find('=') == std::string::npos)
        padded_payload.insert(1, " ");
    // A payload whose standard encoding holds "+" or "/", which the URL-safe decoding refuses.
    std::string standard_payload = R"({"exp":)" + std::to_string(now - 1) + R"(,"p":"~")";
    while (core::encode_base64(standard_payload + "}").find_first_of("+/") == std::string::npos)
        standard_payload.insert(standard_payload.size() - 1, "~");
    standard_payload += "}";
    const std::string standard_token = "h." + core::encode_base64(standard_payload) + ".s";

    struct Case {
        const char* rule;
        TokenSet set;
        bool fresh;
    };
    auto opaque = [](std::optional<std::uint64_t> expires_in,
                     std::optional<std::uint64_t> obtained) {
        TokenSet s = with_access("opaque-token");
        s.expires_in = expires_in;
        s.obtained_at_epoch_seconds = obtained;
        return s;
    };
    auto with_fallback = [](TokenSet s, std::uint64_t expires_in, std::uint64_t obtained) {
        s.expires_in = expires_in;
        s.obtained_at_epoch_seconds = obtained;
        return s;
    };
    const std::vector<Case> cases = {
        {"exp 61 s ahead", with_access(jwt(R"({"exp":)" + std::to_string(now + 61) + "}")), true},
        {"exp 60 s ahead", with_access(jwt(R"({"exp":)" + std::to_string(now + 60) + "}")), false},
        {"exp passed", with_access(jwt(R"({"exp":)" + std::to_string(now - 5) + "}")), false},
        {"exp wins over fallback",
         with_fallback(with_access(jwt(R"({"exp":)" + std::to_string(now - 5) + "}")), 3600, now),
         false},
        {"padded payload decoded", with_access(jwt(padded_payload, true)), false},
        {"standard alphabet falls back, none given", with_access(standard_token), true},
        {"standard alphabet falls back to stale",
         with_fallback(with_access(standard_token), 10, now), false},
        {"fractional exp falls back", with_access(jwt(R"({"exp":1.7e9})")), true},
        {"negative exp falls back", with_access(jwt(R"({"exp":-1})")), true},
        {"string exp falls back", with_access(jwt(R"({"exp":"1"})")), true},
        {"payload no JSON", with_access("a.bm90IGpzb24.c"), true},
        {"empty payload", with_access("a."), true},
        {"opaque, expired by obtained plus expires_in", opaque(3600, now - 7200), false},
        {"opaque, 61 s left", opaque(3600, now - 3600 + 61), true},
        {"opaque, 60 s left", opaque(3600, now - 3600 + 60), false},
        {"opaque, no expires_in", opaque(std::nullopt, now - 7200), true},
        {"opaque, no obtained_at", opaque(3600, std::nullopt), true},
        {"sum held at the largest value", opaque(100, u64_max - 10), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(token_is_fresh(c.set, now), c.fresh) << c.rule;

    // The margin itself saturates: at the very end of time nothing is fresh any more.
    EXPECT_FALSE(token_is_fresh(opaque(100, u64_max - 10), u64_max));
}

// Sign-in is required only for a stale set without a usable refresh token.
TEST(TokenFreshnessTest, RequiresSignIn) {
    TokenSet stale = with_access("opaque");
    stale.expires_in = 10;
    stale.obtained_at_epoch_seconds = now - 100;
    TokenSet fresh = with_access("opaque");

    stale.refresh_token = "r1";
    EXPECT_FALSE(requires_sign_in(stale, now));
    stale.refresh_token = "   ";
    EXPECT_TRUE(requires_sign_in(stale, now));
    stale.refresh_token = "";
    EXPECT_TRUE(requires_sign_in(stale, now));
    stale.refresh_token.reset();
    EXPECT_TRUE(requires_sign_in(stale, now));
    EXPECT_FALSE(requires_sign_in(fresh, now));
}

// The file holds all five keys in order, absent values as null, indented; only the owner reads it.
TEST(SavedSignInTest, SaveWritesWholeSet) {
    TempFolder tmp;
    const fs::path path = tmp.path() / "new" / "auth.json";
    TokenSet set = with_access("a1");
    set.token_type = "Bearer";
    set.obtained_at_epoch_seconds = now;
    ASSERT_TRUE(save(path, set).ok());
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"access_token\": \"a1\",\n"
              "  \"refresh_token\": null,\n"
              "  \"token_type\": \"Bearer\",\n"
              "  \"expires_in\": null,\n"
              "  \"obtained_at_epoch_seconds\": 1700000000\n"
              "}");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(load(path), set);
}

// "auth.json" keeps the mode of its creation, 0600 reduced by the creation mask: a stricter mask
// makes it stricter still, a looser one never opens it to others.
TEST(SavedSignInTest, ModeIs0600UnderTheCreationMask) {
    TempFolder tmp;
    const fs::path path = tmp.path() / "auth.json";
    const std::pair<mode_t, mode_t> cases[] = {
        {022, 0600}, {0, 0600}, {0277, 0400}, {0177, 0600}, {0477, 0200}};
    for (const auto& [mask, mode] : cases) {
        const mode_t previous = ::umask(mask);
        core::Status saved = save(path, with_access("a1"));
        ::umask(previous);
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << "mask " << std::oct << mask;
        fs::remove(path);
    }
}

// Reading: required access token, optional rest (null is absent), strict types, no duplicates.
TEST(SavedSignInTest, LoadRules) {
    TempFolder tmp;
    const fs::path path = tmp.path() / "auth.json";
    EXPECT_EQ(load(path), std::nullopt);  // missing file

    write_file(path, R"({"access_token":"a"})");
    EXPECT_EQ(load(path), with_access("a"));

    write_file(path, R"({"access_token":"a","refresh_token":null,"expires_in":5,"x":[1]})");
    TokenSet expected = with_access("a");
    expected.expires_in = 5;
    EXPECT_EQ(load(path), expected);

    for (const char* bad :
         {R"({"access_token":"a","expires_in":-1})", R"({"access_token":"a","expires_in":1.5})",
          R"({"access_token":"a","expires_in":"3600"})",
          R"({"access_token":"a","access_token":"b"})", R"({"access_token":null})",
          R"({"refresh_token":"r"})", R"({"access_token":"a")", "", "[]"}) {
        write_file(path, bad);
        EXPECT_EQ(load(path), std::nullopt) << bad;
    }
}

// Clearing deletes the file and ignores a file that is already gone.
TEST(SavedSignInTest, Clear) {
    TempFolder tmp;
    const fs::path path = tmp.path() / "auth.json";
    write_file(path, R"({"access_token":"a"})");
    clear(path);
    EXPECT_FALSE(fs::exists(path));
    clear(path);
    EXPECT_FALSE(fs::exists(path));
}

// The user sees a sign-in failure without its prefix, unless nothing would be left.
TEST(UserAuthErrorTest, Cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : std::vector<Case>{
             {"auth_required: sign in with Quorlande first", "sign in with Quorlande first"},
             {"auth_refresh_failed:  network down \n", "network down"},
             {"auth_required:   ", "auth_required:   "},
             {"auth_refresh_failed:", "auth_refresh_failed:"},
             {"node already running", "node already running"},
             {" auth_required: x", " auth_required: x"},
         }) {
        EXPECT_EQ(user_auth_error(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace node::deviceauth
