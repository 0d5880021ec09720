#include "core/secret_mask.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace node::core {
namespace {

// A secret is masked in every spelling an echo may give it, in any mix, and only where the span
// reads as the whole secret.
TEST(SecretMaskTest, MasksEverySpelling) {
    struct Case {
        std::string secret;
        std::string text;
        std::string masked;
    };
    const std::vector<Case> cases = {
        {"ab/cd", "x ab/cd y", "x [redacted] y"},
        {"ab/cd", R"(x ab\/cd y)", "x [redacted] y"},
        {"ab/cd", R"(ab\u002fcd ab\u002Fcd \u0061\u0062/\u0063\u0064)",
         "[redacted] [redacted] [redacted]"},
        {"ab/cd", "ab%2Fcd ab%2fcd %61b%2F%63d", "[redacted] [redacted] [redacted]"},
        {"ab/cd", "ab&#47;cd ab&#x2f;cd ab&#X2F;cd ab&#047;cd ab&sol;cd ab&#47cd",
         "[redacted] [redacted] [redacted] [redacted] [redacted] [redacted]"},
        // Mixed spellings within one span.
        {"ab/c+d", R"(a\u0062\/c%2Bd a%62&sol;c&plus;d)", "[redacted] [redacted]"},
        // "+" is a space in a form body; as itself it is "+" too.
        {"a b+c", "a+b+c a%20b%2Bc", "[redacted] [redacted]"},
        {"x&y<z\"", "x&amp;y&lt;z&quot; x&AMP;y&#60;z&#x22; x\\u0026y<z\\\"",
         "[redacted] [redacted] [redacted]"},
        {"p\\q", R"(p\\q p\u005cq p%5Cq p&bsol;q p\q)",
         "[redacted] [redacted] [redacted] [redacted] [redacted]"},
        // Characters beyond ASCII: escaped as a whole, byte by byte, or as a surrogate pair.
        {"k\xC3\xA9y\xF0\x9F\x98\x80",
         R"(k\u00E9y\ud83d\ude00 k%C3%A9y%F0%9F%98%80 k&#233;y&#x1F600;)",
         "[redacted] [redacted] [redacted]"},
        // A secret that itself holds an escape's text is found as written and escaped alike.
        {"t%2Fk", "t%2Fk t%252Fk t/k", "[redacted] [redacted] t/k"},
        {"a&amp;b", "a&amp;b a&amp;amp;b a&b", "[redacted] [redacted] a&b"},
        // No match: a partial secret, a different case, an escape of another character, a lone
        // surrogate, an unknown or unterminated name.
        {"ab/cd", "ab/c AB/CD ab%2Ecd ab\\u002gcd ab&slash;cd ab&sol cd", ""},
        {"a\xF0\x9F\x98\x80", R"(a\ud83d a\ude00\ud83d)", ""},
        // Repeated and back to back, left to right without overlap.
        {"aa", "aaaaa", "[redacted][redacted]a"},
        {"ab", "ab%61b&#97;b", "[redacted][redacted][redacted]"},
        // A secret cut off by the end of the text is not masked.
        {"abc", "xx a%62", ""},
        {"", "text", ""},
    };
    for (const Case& c : cases) {
        const std::string expected = c.masked.empty() ? c.text : c.masked;
        EXPECT_EQ(mask_secrets(c.text, {c.secret}), expected) << c.secret << " in " << c.text;
    }
}

// Secrets are masked one after the other, each in what the previous ones left.
TEST(SecretMaskTest, SecretsInTurn) {
    EXPECT_EQ(mask_secrets("tok-B tok-A tok%2DAB", {"tok-A", "", "tok-B"}),
              "[redacted] [redacted] [redacted]B");
    EXPECT_EQ(mask_secrets("abc", {"b", "a[r"}), "[redacted]edacted]c");
}

// Masking before the cut hides a secret that straddles it; cutting first would not.
TEST(SecretMaskTest, SecretStraddlingTheCut) {
    const std::string text = std::string(1995, 'x') + "AB%2FCD%2FEF" + std::string(50, 'y');
    const std::string masked = mask_secrets(text, {"AB/CD/EF"});
    const std::string_view kept = truncate_chars(masked, 2000);
    EXPECT_EQ(kept, std::string(1995, 'x') + "[reda");
    EXPECT_NE(mask_secrets(truncate_chars(text, 2000), {"AB/CD/EF"}), kept);
}

// A secret of backslashes in a text of backslashes can be read in ever more ways (each pair as one
// escaped backslash or as two); the search tries no reading twice, so it ends, and still finds the
// leftmost spelling.
TEST(SecretMaskTest, AmbiguousTextsStayCheap) {
    const std::string secret = std::string(30, '\\') + "!";
    const std::string text(3000, '\\');
    EXPECT_EQ(mask_secrets(text, {secret}), text);
    EXPECT_EQ(mask_secrets(text + "!", {secret}), std::string(2940, '\\') + "[redacted]");
}

}  // namespace
}  // namespace node::core
