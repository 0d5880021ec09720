#include "core/error.hpp"

#include <gtest/gtest.h>

namespace node::core {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return Error("not positive");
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

}  // namespace
}  // namespace node::core
