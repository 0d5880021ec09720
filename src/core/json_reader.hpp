#pragma once
// The JSON reader: a pull cursor over one text, and whole-text parsing on top of it.
//
// The cursor reads a text token by token in text order, so a caller that checks members as it goes
// (the relay frame reader, records read straight from a text) reports the first failure in text
// order, with the position at which the reader stopped: "{message} at line L column C", where L
// counts lines from 1 and C is the number of bytes of line L consumed. The byte at which a syntax
// failure is found counts as consumed; a scalar value (string, number, true, false, null) is
// consumed whole before a caller complains about it; an array or object a caller refuses is not
// consumed (only the whitespace before it).
//
// Numbers are classed by their written form: digits without fraction or exponent that fit 64 bits
// are unsigned (or signed with a minus sign); everything else, "-0" included, is a 64-bit float.
// Beyond the float range is "number out of range"; below it reads as zero. Arrays and objects nest
// at most 127 levels; opening the 128th fails "recursion limit exceeded".
//
// Pull use (the cursor fails with positions; after any failure it must not be used further):
//
//     json::Cursor c(text);
//     NODE_TRY(json::Peek first, c.peek());        // what the next value is; nothing consumed
//     if (first != json::Peek::Object) ...
//     NODE_CHECK(c.begin_object());                // consumes "{"
//     for (;;) {
//         NODE_TRY(auto key, c.next_key());        // std::optional<std::string_view>; nullopt at
//         "}" if (!key) break; if (*key == "type" && seen) return c.fail("duplicate field `type`");
//         // right after key NODE_TRY(json::Node v, c.node());        // the member's value, read
//         whole
//     }
//     NODE_CHECK(c.finish());                      // only whitespace may follow
//
// Arrays: begin_array(), then while next_element() is true read exactly one value.
// Whole texts: parse(text) gives the as-read Node, parse_value(text) the generic Value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detail/json_document.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"

namespace node::core::json {

// What the next value is, judged by its first byte.
enum class Peek : std::uint8_t { Null, Bool, Number, String, Array, Object };

// One scalar value as read. For a string, `s` refers to the text or to the cursor's scratch buffer
// and is valid until the next call on the cursor.
struct Scalar {
    Kind kind = Kind::Null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    std::string_view s;
};

// The words a failure text uses for a scalar ("integer `5`", "string \"x\"" ...).
std::string words(const Scalar& s);

inline constexpr int max_depth = 127;

// Whether node() copies strings (Copy) or lets strings that needed no unescaping refer to the text
// (Borrow: the nodes must not outlive the text).
enum class Strings : std::uint8_t { Copy, Borrow };

class Cursor {
public:
    explicit Cursor(std::string_view text, Strings strings = Strings::Copy)
        : text_(text), strings_(strings) {}

    // Skips whitespace (and the ":" after a key) and tells what the next value is, without
    // consuming it. Fails "EOF while parsing a value" at the end of the text and "expected value"
    // on a byte that starts no value.
    Result<Peek> peek();

    // Reads the next value, which must be null, true, false, a number or a string.
    Result<Scalar> scalar();

    // Opens the next value, which must be an object; then next_key() until it gives nullopt (the
    // closing "}" consumed). The key's view is valid until the next call; the member's value must
    // be read (or skipped) before the next key.
    Status begin_object();
    Result<std::optional<std::string_view>> next_key();

    // Opens the next value, which must be an array; next_element() is true while an element
    // follows (then read exactly one value), false once the closing "]" is consumed.
    Status begin_array();
    Result<bool> next_element();

    // Reads the next value whole: skipped (still checked), as an as-read node, or as a generic
    // value.
    Status skip();
    Result<Node> node();
    Result<Value> value();

    // After the document's value only whitespace may follow; otherwise "trailing characters".
    Status finish();

    // The message with the cursor's position: "{message} at line L column C".
    Error fail(std::string_view message) const;

    // Bytes consumed so far.
    std::size_t offset() const { return pos_; }
    // Nesting depth of the containers currently open.
    int depth() const { return depth_; }

private:
    Error fail_at(std::size_t consumed, std::string_view message);
    void skip_ws();
    Status take_colon();
    // The scalar peek() has just classed as p.
    Result<Scalar> read_scalar(Peek p);
    Result<std::string_view> read_string();
    Result<Scalar> read_number();
    Status read_literal(std::string_view word);
    Status open(char bracket);

    std::string_view text_;
    Strings strings_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool colon_pending_ = false;
    bool first_[max_depth + 2] = {};
    std::string scratch_;
    // node()'s members and elements of the containers it has open, innermost last.
    std::vector<Member> member_stack_;
    std::vector<Node> item_stack_;
};

// The whole text as one document; only whitespace may surround it.
Result<Node> parse(std::string_view text, Strings strings = Strings::Copy);
Result<Value> parse_value(std::string_view text);

}  // namespace node::core::json
