#include "net/reason_phrase.hpp"

#include <gtest/gtest.h>

namespace node::net {
namespace {

// A status shows as its code and standard phrase; a code without one gets the placeholder phrase.
TEST(StatusText, CodeAndStandardPhrase) {
    const std::pair<unsigned, const char*> cases[] = {
        {200, "200 OK"},
        {203, "203 Non-Authoritative Information"},
        {302, "302 Found"},
        {400, "400 Bad Request"},
        {404, "404 Not Found"},
        {413, "413 Payload Too Large"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {511, "511 Network Authentication Required"},
        {100, "100 Continue"},
        {299, "299 <unknown status code>"},
        {306, "306 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(status_text(code), text) << code;
    }
}

}  // namespace
}  // namespace node::net
