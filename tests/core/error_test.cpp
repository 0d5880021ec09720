#include "core/error.hpp"

#include <gtest/gtest.h>

namespace node::core {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0)
        return Error("not positive");
    return v;
}

Result<int> doubled(int v) {
    NODE_TRY(int x, parse_positive(v));
    return x * 2;
}

// A failure travels up unchanged through NODE_TRY and only the top message is the error's text.
TEST(ErrorTest, TryPropagatesTheFailureAndKeepsCauses) {
    EXPECT_EQ(*doubled(4), 8);
    auto r = doubled(-1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "not positive");

    Error wrapped = Error("reading config").context("node start failed");
    EXPECT_EQ(wrapped.message(), "node start failed");
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->message(), "reading config");
    EXPECT_EQ(wrapped.chain_text(), "node start failed: reading config");
}

// A kind gives the error its text and survives context put on top, so callers can tell failures
// apart without reading texts; an error made from a text alone has no kind.
TEST(ErrorTest, KindTravelsWithTheError) {
    const std::error_code refused = std::make_error_code(std::errc::connection_refused);
    Error kinded(refused);
    EXPECT_EQ(kinded.message(), refused.message());
    EXPECT_EQ(kinded.kind(), refused);

    Error wrapped = kinded.context("node start failed");
    EXPECT_EQ(wrapped.message(), "node start failed");
    EXPECT_EQ(wrapped.kind(), std::errc::connection_refused);
    EXPECT_EQ(Error(kinded).context("again").kind(), refused);

    Error plain("connection refused");
    EXPECT_FALSE(plain.kind());
    EXPECT_NE(plain.kind(), std::errc::connection_refused);
    EXPECT_FALSE(Error("outer", plain).kind());
}

}  // namespace
}  // namespace node::core
