#include "deviceauth/account_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace node::deviceauth {
namespace {

// A quoted answer body never carries the values of the three token keys, whatever its shape.
TEST(QuotedBodyTest, TokenValuesRedacted) {
    struct Case {
        std::string body;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {R"({"access_token":"A.B.C","token_type":"Bearer"})",
         R"({"access_token":"[redacted]","token_type":"Bearer"})"},
        {R"({ "refresh_token" : "r\"1\\", "id_token":"i", "expires_in":5 })",
         R"({ "refresh_token" : "[redacted]", "id_token":"[redacted]", "expires_in":5 })"},
        // Cut off in the middle of a token: the rest is hidden too.
        {R"({"error":"x","access_token":"secr)", R"({"error":"x","access_token":"[redacted]")"},
        // Not a string, and inside arrays and nested objects.
        {R"({"a":[{"access_token":12345},{"inner":{"id_token":true}}]})",
         R"({"a":[{"access_token":[redacted]},{"inner":{"id_token":[redacted]}}]})"},
        // The key's name as a value, or a longer key, is no token member.
        {R"({"error":"access_token","my_access_token":"keep","access_tokens":"keep"})",
         R"({"error":"access_token","my_access_token":"keep","access_tokens":"keep"})"},
        {"<html>access_token=abc</html>", "<html>access_token=[redacted]</html>"},
        // A key spelled with escapes is still that key.
        {R"({"access\u005ftoken":"S1","refresh_\u0074oken" :"S2","id\u005Ftoken":3})",
         R"({"access\u005ftoken":"[redacted]","refresh_\u0074oken" :"[redacted]","id\u005Ftoken":[redacted]})"},
        {R"({"access\u00e9token":"keep","access\u005":"keep","\"access_token":"keep"})",
         R"({"access\u00e9token":"keep","access\u005":"keep","\"access_token":"keep"})"},
        {R"({"access_token":)", R"({"access_token":)"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoted_body(c.body), c.quoted) << c.body;
    // Bytes that are not UTF-8 are replaced, so the text can travel as JSON.
    EXPECT_EQ(quoted_body("a\xFFz"), "a\xEF\xBF\xBDz");
}

// No token value survives in a quoted body, whatever the body's shape: sentinel tokens in every
// form the service could send them back in.
TEST(QuotedBodyTest, SentinelTokensNeverSurvive) {
    const std::string sent = "SENT-REFRESH-7f3a";
    const std::vector<std::string> bodies = {
        // A token member whose value is an array or an object, commas inside.
        R"({"access_token":["AT-1","AT-2"],"refresh_token":{"a":"RT-1","b":["RT-2",3]}})",
        R"({"access_token" : [ "AT-1" , {"x":"AT-2"} ] , "token_type":"Bearer"})",
        // The array form of a token answer, which the reader accepts.
        R"(["AT-1","RT-1","Bearer","soon"])",
        R"( [ ["AT-1","AT-2"] , {"r":"RT-1"} , "Bearer" ] )",
        // An error page that echoes the request, form-encoded or as JSON.
        "<pre>grant_type=refresh_token&refresh_token=" + sent + "&client_id=quorvane-node</pre>",
        "bad request: access_token=AT-1; id_token=AT-2",
        R"({"error":"invalid_grant","error_description":"token )" + sent + R"( is revoked"})",
        "echo: " + sent + sent,
        // Cut off inside a nested token value.
        R"({"refresh_token":["RT-1","RT-2)",
    };
    for (const std::string& body : bodies) {
        const std::string quoted = quoted_body(body, {sent});
        for (const char* token : {"AT-1", "AT-2", "RT-1", "RT-2", "SENT-REFRESH"}) {
            EXPECT_EQ(quoted.find(token), std::string::npos) << token << " in " << quoted;
        }
        EXPECT_NE(quoted.find("[redacted]"), std::string::npos) << body;
    }
    // What is no token stays readable.
    EXPECT_EQ(quoted_body(R"(["AT-1","RT-1","Bearer","soon"])"),
              R"(["[redacted]","[redacted]","Bearer","soon"])");
    EXPECT_EQ(quoted_body("grant_type=refresh_token&refresh_token=RT-1&client_id=c"),
              "grant_type=refresh_token&refresh_token=[redacted]&client_id=c");
}

// A quoted body keeps its first 2000 characters and marks the cut; the tokens are hidden before
// the cut, so one that straddles it leaves no part behind.
TEST(QuotedBodyTest, LongBodiesCutAfterMasking) {
    const std::string sent = "RT/sent+tok";
    // A megabyte of two-byte characters with the sent token, escaped, across character 2000.
    std::string body;
    for (int i = 0; i < 1995; ++i)
        body += "\xC3\xA9";
    body += R"(RT\/sent%2Btok)";
    while (body.size() < (1u << 20))
        body += "\xC3\xA9";
    const std::string quoted = quoted_body(body, {sent});
    std::string expected;
    for (int i = 0; i < 1995; ++i)
        expected += "\xC3\xA9";
    expected += "[reda\xE2\x80\xA6";
    EXPECT_EQ(quoted, expected);

    // A token member's value straddling the cut, and a body just at the limit, which is not cut.
    const std::string member = std::string(1980, ' ') + R"({"refresh_token":"RT-1234"})";
    EXPECT_EQ(quoted_body(member), std::string(1980, ' ') + R"({"refresh_token":"[r)"
                                                            "\xE2\x80\xA6");
    EXPECT_EQ(quoted_body(std::string(2000, 'x')), std::string(2000, 'x'));
    EXPECT_EQ(quoted_body(std::string(2001, 'x')), std::string(2000, 'x') + "\xE2\x80\xA6");
}

// The endpoints hang off the origin; the client id and scope are the sign-in's own.
TEST(AccountServiceTest, Endpoints) {
    AccountService s;
    EXPECT_EQ(s.origin.rfind("https://", 0), 0u);
    EXPECT_NE(s.origin.back(), '/');
    EXPECT_EQ(s.client_id, "quorvane-node");
    EXPECT_EQ(s.scope, "openid profile email offline_access");
    s.origin = "http://127.0.0.1:9";
    EXPECT_EQ(s.token_url(), "http://127.0.0.1:9/oauth/token");
    EXPECT_EQ(s.device_authorization_url(), "http://127.0.0.1:9/oauth/device_authorization");
}

}  // namespace
}  // namespace node::deviceauth
