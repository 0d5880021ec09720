#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace node::core::json {
namespace {

// Folds both outcomes of a parse into one comparable string. A text that unexpectedly reads gives
// "(read)", which matches none of the expected messages, and error() is asked for only when there
// is one.
std::string failure(std::string_view text) {
    auto r = parse(text);
    return r.ok() ? std::string("(read)") : r.error().message();
}

// Every syntax failure has its fixed text and the position at which the reader stopped.
TEST(JsonReaderTest, SyntaxFailuresCarryTextAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a list at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[fals]", "expected ident at line 1 column 6"},
        {"nulL", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[,]", "expected value at line 1 column 2"},
        {R"({"a":})", "expected value at line 1 column 6"},
        {R"("\q")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"[1e]", "invalid number at line 1 column 4"},
        {"[.5]", "expected value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e309]", "number out of range at line 1 column 9"},
        {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
        {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
        {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"a":1,2})", "key must be a string at line 1 column 8"},
        {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\x")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1, })", "trailing comma at line 1 column 9"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}}", "trailing characters at line 1 column 3"},
        {"{\n  \"a\": trux\n}", "expected ident at line 2 column 11"},
        {"[\n1,\n\n  x]", "expected value at line 4 column 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.text), c.message) << "text: " << c.text;
}

// Numbers are classed by their written form before any member type is known.
TEST(JsonReaderTest, NumbersKeepTheirWrittenClass) {
    struct Case {
        std::string text;
        Kind kind;
        std::string written;  // the value written back
    };
    const Case cases[] = {
        {"0", Kind::UInt, "0"},
        {"18446744073709551615", Kind::UInt, "18446744073709551615"},
        {"18446744073709551616", Kind::Float, "1.8446744073709552e+19"},
        {"-1", Kind::Int, "-1"},
        {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
        {"-9223372036854775809", Kind::Float, "-9.223372036854776e+18"},
        {"-0", Kind::Float, "-0.0"},
        {"1.0", Kind::Float, "1.0"},
        {"2e3", Kind::Float, "2000.0"},
        {"1E2", Kind::Float, "100.0"},
        {"0.5e-1", Kind::Float, "0.05"},
        {"1e-400", Kind::Float, "0.0"},
        {"-1e-400", Kind::Float, "-0.0"},
        {"0.000001e-320", Kind::Float, "0.0"},
        {"0.001e310", Kind::Float, "1e+307"},
        {"1.7976931348623157e308", Kind::Float, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r->kind(), c.kind) << c.text;
        EXPECT_EQ(words(*r).find(c.kind == Kind::Float ? "floating point" : "integer"), 0u)
            << c.text;
    }
    EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
}

std::string nested(int levels, bool objects) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += (objects && i % 2 == 1) ? "{\"k\":" : "[";
    for (int i = levels - 1; i >= 0; --i)
        s += (objects && i % 2 == 1) ? "}" : "]";
    return s;
}

// 127 levels of arrays and objects read; opening the 128th fails at its bracket.
TEST(JsonReaderTest, NestingLimitIs127Levels) {
    for (bool objects : {false, true}) {
        EXPECT_TRUE(parse(nested(127, objects)).ok());
        EXPECT_TRUE(parse_value(nested(127, objects)).ok());
        std::string deep = nested(128, objects);
        std::size_t column = deep.find_last_of("[{") + 1;
        EXPECT_EQ(failure(deep),
                  "recursion limit exceeded at line 1 column " + std::to_string(column));
    }
}

// The as-read document keeps members in text order and a repeated key twice.
TEST(JsonReaderTest, DocumentKeepsOrderAndDuplicates) {
    auto doc = parse(R"({"b":1,"a":[true,null,"x"],"b":-2.5})");
    ASSERT_TRUE(doc.ok());
    const auto& m = doc->members();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].key, "b");
    EXPECT_EQ(m[1].key, "a");
    EXPECT_EQ(m[2].key, "b");
    // The repeated key has a value of its own here, so the first "b" has not been overwritten or
    // merged.
    EXPECT_EQ(m[2].value.as_f64(), -2.5);
    EXPECT_EQ(m[1].value.items()[2].as_string(), "x");
}

// The generic value sorts members by key bytes and keeps the last of a repeated key.
TEST(JsonReaderTest, GenericValueSortsAndKeepsLastDuplicate) {
    auto v = parse_value(R"({"b":1,"a":2,"b":3,"\u00e9":4,"B":5,"Z":6})");
    ASSERT_TRUE(v.ok());
    std::string keys;
    for (const auto& [k, e] : v->object())
        keys += k + ",";
    EXPECT_EQ(keys, "B,Z,a,b,\xc3\xa9,");
    EXPECT_EQ(v->object().at("b"), Value(3));
    EXPECT_EQ(to_value(*parse(R"({"b":1,"a":2,"b":3})")), *parse_value(R"({"a":2,"b":3})"));
}

// Escapes decode to UTF-8, surrogate pairs included; plain strings pass unchanged.
TEST(JsonReaderTest, StringEscapesDecode) {
    struct Case {
        std::string text;
        std::string value;
    };
    // The pair d83d de00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes
    // in UTF-8. The zero character is built with a count, since a plain literal would end at it
    // and give an empty string. DEL is not among the control characters that JSON forbids in
    // strings.
    const Case cases[] = {
        {R"("plain \u00e9 text")", "plain \xc3\xa9 text"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xe2\x82\xac\x7f\"", "\xe2\x82\xac\x7f"},
        {R"("")", ""},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r->as_string(), c.value) << c.text;
    }
}

// Strings are scanned several bytes at a time: a byte that needs attention is found, and its
// failure placed, wherever it stands relative to those steps.
TEST(JsonReaderTest, StringBytesAreCheckedAtEveryOffset) {
    // Printable bytes next to the ones that matter (space, '!', '#', '[', ']', '~', DEL).
    const std::string near =
        " !#[]~\x7f"
        "Az09";
    auto filler = [&](std::size_t n, std::size_t from) {
        std::string f;
        for (std::size_t k = 0; k < n; ++k)
            f += near[(from + k) % near.size()];
        return f;
    };
    for (std::size_t len = 0; len <= 40; ++len) {
        const std::string body = filler(len, 0);
        const std::string text = "\"" + body + "\"";
        auto plain = parse(text, Strings::Borrow);
        ASSERT_TRUE(plain.ok()) << len;
        EXPECT_EQ(plain->as_string(), body);
        EXPECT_TRUE(plain->is_borrowed());
        for (std::size_t at = 0; at <= len; ++at) {
            const std::string head = body.substr(0, at), tail = body.substr(at);
            const std::string column = std::to_string(at + 2);
            EXPECT_EQ(failure("\"" + head + "\x01" + tail + "\""),
                      "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                      "column " +
                          column);
            EXPECT_EQ(failure("\"" + head + "\x1f" + tail + "\""),
                      "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                      "column " +
                          column);
            EXPECT_EQ(failure("\"" + head + "\xff" + tail + "\""),
                      "invalid unicode code point at line 1 column " + column);
            EXPECT_EQ(failure("\"" + head + "\xc3(" + tail + "\""),
                      "invalid unicode code point at line 1 column " + column);
            EXPECT_EQ(failure("\"" + head),
                      "EOF while parsing a string at line 1 column " + std::to_string(at + 1));
            EXPECT_EQ(parse("\"" + head + "\xc3\xa9" + tail + "\"")->as_string(),
                      head + "\xc3\xa9" + tail);
            // After an escape the rest is copied in runs; a later fault still gets its own place.
            EXPECT_EQ(parse("\"" + head + "\\n" + tail + "\\t" + head + "\"")->as_string(),
                      head + "\n" + tail + "\t" + head);
            EXPECT_EQ(failure("\"\\n" + head + "\x02" + tail + "\""),
                      "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                      "column " +
                          std::to_string(at + 4));
            EXPECT_EQ(failure("\"\\n" + head + "\xed\xa0\x80" + tail + "\""),
                      "invalid unicode code point at line 1 column " + std::to_string(at + 4));
            EXPECT_EQ(failure("\"\\/" + head),
                      "EOF while parsing a string at line 1 column " + std::to_string(at + 3));
        }
    }
}

// A reader checking members as it goes reports failures in text order with the cursor's position:
// a repeated key right after the key, a mistyped scalar after the value, a missing member after
// the closing bracket, a refused container before its bracket.
TEST(JsonReaderTest, CursorReportsInTextOrder) {
    // A small frame reader in the manner of the relay's: find the kind word among the members.
    auto kind_of = [](std::string_view text) -> Result<std::string> {
        Cursor c(text);
        NODE_TRY(Peek first, c.peek());
        std::optional<std::string> kind;
        if (first == Peek::Object) {
            NODE_CHECK(c.begin_object());
            for (;;) {
                NODE_TRY(auto key, c.next_key());
                if (!key)
                    break;
                if (*key != "type") {
                    NODE_CHECK(c.skip());
                    continue;
                }
                if (kind)
                    return c.fail("duplicate field `type`");
                NODE_TRY(Peek p, c.peek());
                if (p == Peek::Array || p == Peek::Object)
                    return c.fail(std::string("invalid type: ") +
                                  (p == Peek::Array ? "sequence" : "map") +
                                  ", expected variant identifier");
                NODE_TRY(Scalar s, c.scalar());
                if (s.kind != Kind::String)
                    return c.fail("invalid type: " + words(s) + ", expected variant identifier");
                kind = std::string(s.s);
            }
            if (!kind)
                return c.fail("missing field `type`");
        } else if (first == Peek::Array) {
            NODE_CHECK(c.begin_array());
            NODE_TRY(bool any, c.next_element());
            if (!any)
                return c.fail("missing field `type`");
            NODE_TRY(Scalar s, c.scalar());
            kind = std::string(s.s);
            for (;;) {
                NODE_TRY(bool more, c.next_element());
                if (!more)
                    break;
                NODE_CHECK(c.skip());
            }
        } else {
            NODE_TRY(Scalar s, c.scalar());
            return c.fail("invalid type: " + words(s) +
                          ", expected internally tagged enum ServerMessage");
        }
        NODE_CHECK(c.finish());
        return *kind;
    };
    struct Case {
        std::string text;
        std::string result;
    };
    const Case cases[] = {
        {R"({"job_id":"j1","type":"cancel"})", "cancel"},
        {R"(["cancel","j1"])", "cancel"},
        {"{}", "missing field `type` at line 1 column 2"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"({"type":"job","type":"job"})", "duplicate field `type` at line 1 column 20"},
        {R"({"type":"job","type":[)", "duplicate field `type` at line 1 column 20"},
        {R"({"type":5})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type": [1]})",
         "invalid type: sequence, expected variant identifier at line 1 column 9"},
        {"7",
         "invalid type: integer `7`, expected internally tagged enum ServerMessage at line 1 "
         "column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"type":"inventory_request"} x)", "trailing characters at line 1 column 30"},
        {R"({"a":{"deep":[1,2,{}]},"type":"x",)",
         "EOF while parsing an object at line 1 column 34"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\\\"b\"",
         "invalid type: string \"a\\\"b\", expected internally tagged enum ServerMessage at line 1 "
         "column 6"},
    };
    for (const auto& c : cases) {
        auto r = kind_of(c.text);
        EXPECT_EQ(r.ok() ? *r : r.error().message(), c.result) << "text: " << c.text;
    }
}

}  // namespace
}  // namespace node::core::json

namespace node::core::json {
namespace {

// Borrowed strings refer to the text only when it needed no unescaping; the tree reads the same.
TEST(JsonReaderTest, BorrowedStringsReferToTheText) {
    const std::string text = R"({"plain":"abc","escaped":"a\nb","k\u0065y":["x"]})";
    auto borrowed = parse(text, Strings::Borrow);
    ASSERT_TRUE(borrowed.ok());
    const auto& m = borrowed->members();
    EXPECT_TRUE(m[0].value.is_borrowed());
    // Comparing addresses proves that nothing was copied. The opening brace, the quoted key, the
    // colon and the value's opening quote take indexes 0 to 9, so abc starts at index 10.
    EXPECT_EQ(m[0].value.as_string().data(), text.data() + 10);
    EXPECT_FALSE(m[1].value.is_borrowed());
    EXPECT_EQ(m[1].value.as_string(), "a\nb");
    // A key with an escape is decoded too, so it can be looked up by its plain name.
    EXPECT_EQ(m[2].key, "key");
    // Equality goes by content: a borrowed string equals an owned one with the same characters.
    EXPECT_EQ(*borrowed, *parse(text));
    EXPECT_FALSE(parse(text)->members()[0].value.is_borrowed());
    EXPECT_EQ(to_value(*borrowed), *parse_value(text));
}

}  // namespace
}  // namespace node::core::json
