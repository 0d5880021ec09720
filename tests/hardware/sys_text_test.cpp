#include "hardware/detail/sys_text.hpp"

#include "hardware/machine_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace node::hardware {
namespace {

struct UnsignedCase {
    std::string text;
    std::optional<std::uint64_t> value;
};

// Only plain decimal digits with at most one leading "+" are a number; anything the kernel or a
// tool writes in their place ("[N/A]", "-1", "12 kB") is not.
TEST(SysTextTest, UnsignedNumbersAreDigitsWithAnOptionalPlus) {
    const UnsignedCase cases[] = {
        {"0", 0},
        {"16318400", 16318400},
        {"+42", 42},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"[N/A]", std::nullopt},
        {"12 kB", std::nullopt},
        {" 12", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_unsigned(c.text), c.value) << '"' << c.text << '"';
}

// Scaling to bytes never wraps: a count too large to scale is no count.
TEST(SysTextTest, ScalingThatWouldOverflowGivesNothing) {
    EXPECT_EQ(parse_scaled("24576", 1048576), std::uint64_t{25769803776});
    EXPECT_EQ(parse_scaled("17592186044415", 1048576), std::uint64_t{18446744073708503040u});
    EXPECT_EQ(parse_scaled("17592186044416", 1048576), std::nullopt);
    EXPECT_EQ(parse_scaled("N/A", 1024), std::nullopt);
}

struct FloatCase {
    std::string text;
    std::optional<double> value;
};

// Decimal forms read as numbers; not-a-number and the infinities do not, since the relay's JSON
// has no way to carry them.
TEST(SysTextTest, FloatsAreFiniteDecimalNumbers) {
    const FloatCase cases[] = {
        {"57", 57.0},
        {"0.52", 0.52},
        {"-3.5", -3.5},
        {"+7.25", 7.25},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"[N/A]", std::nullopt},
        {"12%", std::nullopt},
        {" 1", std::nullopt},
        {"0x1p3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_float(c.text), c.value) << '"' << c.text << '"';
}

struct LinesCase {
    std::string text;
    std::vector<std::string> lines;
};

// Carriage returns before a line feed go; a final line feed does not add an empty line, but an
// empty line inside the text stays a line.
TEST(SysTextTest, LinesSplitAtLineFeeds) {
    const LinesCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\rb", {"a\rb"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (auto line : text_lines(c.text))
            got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << '"' << c.text << '"';
    }
}

// A file is text only when it is there and holds UTF-8; a folder is not a file.
TEST(SysTextTest, ReadTextRefusesMissingFoldersAndNonUtf8) {
    test::Machine machine;
    machine.file("proc/good", "MemTotal: 1 kB\n");
    machine.file("proc/bad", "name \xFF\n");
    machine.file("proc/empty", "");
    EXPECT_EQ(read_text(machine.root() / "proc/good"), "MemTotal: 1 kB\n");
    EXPECT_EQ(read_text(machine.root() / "proc/empty"), "");
    EXPECT_EQ(read_text(machine.root() / "proc/bad"), std::nullopt);
    EXPECT_EQ(read_text(machine.root() / "proc/missing"), std::nullopt);
    EXPECT_EQ(read_text(machine.root() / "proc"), std::nullopt);
}

}  // namespace
}  // namespace node::hardware
