/*
 * Checks the percent-encoding of a single path segment byte by byte, so a slash is encoded as well
 * and cannot split the segment.
 */
#include "core/path_segment.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::core {
namespace {

using namespace std::string_literals;

struct SegmentCase {
    std::string input;
    std::string expected;
};

// Unreserved characters pass; every other byte is "%" and two uppercase hex digits.
TEST(PathSegmentTest, EncodesEveryByteOutsideTheUnreservedSet) {
    // The s suffix keeps the zero byte in the input; a plain literal would end before it.
    const SegmentCase cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"output image.png", "output%20image.png"},
        {"a/b", "a%2Fb"},
        {"../etc", "..%2Fetc"},
        {"\xC3\xA9", "%C3%A9"},
        {"50%?#&=+", "50%25%3F%23%26%3D%2B"},
        {"nul\0"s, "nul%00"},
        {"\xFF", "%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_path_segment(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace node::core
