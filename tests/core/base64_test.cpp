/*
 * Checks Base64 encoding and decoding with tables that pair a text with its expected bytes or its
 * exact error message. The standard alphabet is tested in both directions, while the URL-safe
 * decoders are run side by side on the same text so that the combined one can be compared with the
 * two strict ones. Messages are compared whole, so changing their wording, or which problem is
 * reported first, fails here. The tests share no state and can run in any order.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::core {
namespace {

using namespace std::string_literals;

// Bytes are held in a std::string, which can contain zero bytes.
struct Vector {
    std::string bytes;
    std::string text;
};

// The RFC 4648 test vectors round-trip through the standard alphabet with padding.
TEST(Base64Test, StandardEncodingRoundTripsTheRfcVectors) {
    // The s suffix on the zero-byte entry keeps its length of four; a plain literal would end at
    // the first zero. The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, so they
    // exercise both non-alphanumeric letters.
    const Vector vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
        {"\0\0\0\0"s, "AAAAAA=="},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(encode_base64(v.bytes), v.text);
        auto decoded = decode_base64(v.text);
        // Stops here on failure, because the next line reads the decoded value.
        ASSERT_TRUE(decoded.ok()) << v.text << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, v.bytes);
    }
}

struct BadCase {
    std::string text;
    std::string error;
};

// Standard decoding refuses anything but the one canonical encoding, and says why.
TEST(Base64Test, StandardDecodingRefusesNonCanonicalText) {
    // Offsets count from zero. Five characters leave one over after a group of four, and its 6
    // bits cannot fill a byte. In "Zh==" the 'h' is 33, binary 100001, whose low four bits belong
    // to no byte and must be zero; 'g', 100000, is the canonical letter. In "Zm9=" the '9' is 61,
    // 111101, with two such bits.
    const BadCase cases[] = {
        {"Zm9v!A==", "invalid Base64 character '!' at offset 4"},
        {"Zm9v YmFy", "invalid Base64 byte 0x20 at offset 4"},  // no white space is skipped
        {"Zm9v\nYmFy", "invalid Base64 byte 0x0a at offset 4"},
        {"Zm9-", "invalid Base64 character '-' at offset 3"},  // URL-safe letter
        {"data:image/png;base64,Zm9v", "invalid Base64 character ':' at offset 4"},
        {"Zg=a", "invalid Base64 character '=' at offset 2"},  // "=" inside the text
        {"Zm9vY", "invalid Base64 length: 5 characters cannot encode whole bytes"},
        {"Zg", "invalid Base64 padding: expected 2 closing '=' but found 0"},
        {"Zg=", "invalid Base64 padding: expected 2 closing '=' but found 1"},
        {"Zm8", "invalid Base64 padding: expected 1 closing '=' but found 0"},
        {"Zm8==", "invalid Base64 padding: expected 1 closing '=' but found 2"},
        {"Zm9v=", "invalid Base64 padding: expected 0 closing '=' but found 1"},
        {"====", "invalid Base64 padding: expected 0 closing '=' but found 4"},
        {"Zh==", "invalid Base64 trailing bits in the last character 'h' at offset 1"},
        {"Zm9=", "invalid Base64 trailing bits in the last character '9' at offset 2"},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

// Expected outcome of each strict decoder for one text; the combined result follows from the two
// flags.
struct UrlCase {
    std::string text;
    bool unpadded_ok;
    bool padded_ok;
    std::string bytes;  // when either succeeds
};

// The URL-safe forms differ only in padding; the combined form accepts what either accepts.
TEST(Base64Test, UrlSafeDecodingWithAndWithoutPadding) {
    // Twelve characters fill whole groups, so both forms accept them. Fourteen leave two over and
    // need two '=', which splits the decoders. Ending in 'R' (010001) instead of 'Q' (010000) sets
    // a leftover bit, so both refuse.
    const UrlCase cases[] = {
        {"", true, true, ""},
        {"-_-_", true, true, "\xfb\xff\xbf"},
        {"eyJleHAiOjF9", true, true, R"({"exp":1})"},
        {"eyJleHAiOjEwfQ", true, false, R"({"exp":10})"},
        {"eyJleHAiOjEwfQ==", false, true, R"({"exp":10})"},
        {"eyJleHAiOjEwfQ=", false, false, ""},  // wrong padding
        {"+/+/", false, false, ""},             // standard alphabet
        {"eyJleHAiOjEwfR", false, false, ""},   // non-zero leftover bits
        {"Z", false, false, ""},
    };
    for (const auto& c : cases) {
        auto unpadded = decode_base64_url_unpadded(c.text);
        auto padded = decode_base64_url_padded(c.text);
        auto either = decode_base64_url(c.text);
        EXPECT_EQ(unpadded.ok(), c.unpadded_ok) << c.text;
        EXPECT_EQ(padded.ok(), c.padded_ok) << c.text;
        ASSERT_EQ(either.ok(), c.unpadded_ok || c.padded_ok) << c.text;
        if (either.ok()) {
            EXPECT_EQ(*either, c.bytes) << c.text;
        }
    }
}

// A failed combined decoding reports the attempt that matches the text's form.
TEST(Base64Test, UrlSafeCombinedErrorFollowsTheTextsForm) {
    // No '=' here, so the text counts as unpadded.
    EXPECT_EQ(decode_base64_url("ab+c").error().message(),
              "invalid Base64 character '+' at offset 2");
    // The '=' marks this text as padded: three characters need one, not two.
    EXPECT_EQ(decode_base64_url("abc==").error().message(),
              "invalid Base64 padding: expected 1 closing '=' but found 2");
}

// Every byte value survives encoding and strict decoding.
TEST(Base64Test, AllByteValuesRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    // Takes the last 6 to 12 bytes, so each remainder modulo 3, and with it each padding length,
    // occurs at least twice.
    for (std::size_t len = 0; len <= 6; ++len) {
        const std::string part = bytes.substr(250 - len);
        EXPECT_EQ(*decode_base64(encode_base64(part)), part);
    }
    // 256 is 85 groups of three plus one byte, so the full range also ends in padding.
    EXPECT_EQ(*decode_base64(encode_base64(bytes)), bytes);
}

}  // namespace
}  // namespace node::core
