#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/detail/json_number.hpp"
#include "core/json_reader.hpp"

namespace node::core::json {
namespace {

// Floats take the shortest digits that read back, plain from 1e-5 up to below 1e16, else exponent.
TEST(JsonWriterTest, FloatForm) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {3.0, "3.0"},
        {12.0, "12.0"},
        {0.5, "0.5"},
        {-0.5, "-0.5"},
        {0.1, "0.1"},
        {1234567.125, "1234567.125"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e16, "1e+16"},
        {2.5e16, "2.5e+16"},
        {1e20, "1e+20"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {0.000001, "1e-6"},
        {0.0000001, "1e-7"},
        {2.5e-7, "2.5e-7"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

// Any finite double written and read again is the same 64-bit value, and is read as a float.
TEST(JsonWriterTest, FloatFormReadsBackExactly) {
    std::mt19937_64 rng(20261221);
    for (int i = 0; i < 200000; ++i) {
        double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d))
            continue;
        std::string text = float_text(d);
        auto r = parse(text);
        ASSERT_TRUE(r.ok()) << text;
        ASSERT_EQ(r->kind(), Kind::Float) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(r->as_f64()), std::bit_cast<std::uint64_t>(d))
            << text;
    }
    // Doubles of everyday magnitudes, where the plain form is used.
    std::uniform_real_distribution<double> everyday(-1e6, 1e6);
    for (int i = 0; i < 50000; ++i) {
        double d = everyday(rng);
        auto r = parse(float_text(d));
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->as_f64(), d);
    }
}

// Strings escape only what JSON requires; the slash, DEL and non-ASCII pass unchanged.
TEST(JsonWriterTest, StringEscapes) {
    struct Case {
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"a\"b\\c\nd\x01", R"("a\"b\\c\nd\u0001")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x1f\x0b", R"("\u001f\u000b")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"/ \xc3\xa9 \x7f \xf0\x9f\x98\x80", "\"/ \xc3\xa9 \x7f \xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_quoted(out, c.value);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(parse(out)->as_string(), c.value);
    }
}

// Runs that need no escape are copied several bytes at a time: an escape is placed right wherever
// it stands relative to those steps, and bytes next to the escaped ones pass unchanged.
TEST(JsonWriterTest, StringEscapesAtEveryOffset) {
    const std::string near =
        " !#[]~\x7f\x80\xc3\xa9"
        "Az09";
    struct Special {
        char byte;
        std::string escaped;
    };
    const Special specials[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}, {'\n', "\\n"},
    };
    for (std::size_t len = 0; len <= 40; ++len) {
        std::string body;
        for (std::size_t k = 0; k < len; ++k)
            body += near[k % near.size()];
        for (std::size_t at = 0; at <= len; ++at) {
            for (const auto& sp : specials) {
                const std::string value = body.substr(0, at) + sp.byte + body.substr(at);
                std::string out = "x";
                append_quoted(out, value);
                EXPECT_EQ(out, "x\"" + body.substr(0, at) + sp.escaped + body.substr(at) + "\"")
                    << len << " " << at;
            }
        }
        std::string out;
        append_quoted(out, body);
        EXPECT_EQ(out, "\"" + body + "\"");
    }
}

// Generic values are written as held: keys in byte order, integers as digits, floats in float form.
TEST(JsonWriterTest, GenericValueCompact) {
    auto v = parse_value(R"({"z":1e3,"b":[1,-2,0.5,true,null,"s"],"a":{},"c":[],"b2":-0})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_text(*v), R"({"a":{},"b":[1,-2,0.5,true,null,"s"],"b2":-0.0,"c":[],"z":1000.0})");
    Value built = Object{{"n", -3}, {"m", 7u}, {"f", 2.0}, {"s", "x"}};
    EXPECT_EQ(to_text(built), R"({"f":2.0,"m":7,"n":-3,"s":"x"})");
}

// The indented form puts every member on its own line, two spaces per level, no final newline.
TEST(JsonWriterTest, GenericValueIndented) {
    auto v = parse_value(R"({"b":[1,{"x":null}],"a":{},"c":[]})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_text(*v, Layout::Indented),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {\n"
              "      \"x\": null\n"
              "    }\n"
              "  ],\n"
              "  \"c\": []\n"
              "}");
    EXPECT_EQ(to_text(Value(), Layout::Indented), "null");
}

// The as-read document is written in text order, duplicates included.
TEST(JsonWriterTest, DocumentWrittenAsRead) {
    auto doc = parse(R"( {"b" : 1, "a":[ ], "b":2} )");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(to_text(*doc), R"({"b":1,"a":[],"b":2})");
}

// The words of failure texts for each kind of value.
TEST(JsonWriterTest, ValueWords) {
    struct Case {
        std::string text;
        std::string words;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.5", "floating point `1.5`"},
        {"1.0", "floating point `1.0`"},
        {"1e20", "floating point `1e+20`"},
        {R"("a\"b\\c\td\ne\rf")", "string \"a\\\"b\\\\c\\td\\ne\\rf\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words(*parse(c.text)), c.words) << c.text;
        EXPECT_EQ(words(*parse_value(c.text)), c.words) << c.text;
    }
}

}  // namespace
}  // namespace node::core::json
