#pragma once
// The JSON writer: streams values into one growable text buffer, with no intermediate document.
//
// Compact layout (the wire, console replies): no whitespace anywhere. Indented layout (files): each
// member or element on its own line, two spaces per nesting level, ": " after a key, "{}" and "[]"
// for empty containers, no final newline. Strings escape only what JSON requires (quote, backslash,
// \b \t \n \f \r, \u00xx for other control characters); floats take the shortest form that reads
// back (json_number.hpp), NaN and infinities as null. The writer places commas and line breaks
// itself; the caller only says what comes next:
//
//     std::string out;
//     json::Writer w(out);
//     w.begin_object();
//     w.key("type"); w.string("ping");
//     w.key("timestamp_ms"); w.integer(std::uint64_t{17});
//     w.end_object();                      // out == R"({"type":"ping","timestamp_ms":17})"
//
// Generic values go in whole with value(); their objects come out in key order.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/detail/json_document.hpp"
#include "core/json_value.hpp"

namespace node::core::json {

enum class Layout : std::uint8_t { Compact, Indented };

class Writer {
public:
    explicit Writer(std::string& out, Layout layout = Layout::Compact)
        : out_(out), layout_(layout) {}

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool b);
    template <std::integral I>
    requires(!std::same_as<I, bool>) void integer(I i) {
        before_value();
        out_ += std::to_string(i);
    }
    void number(double d);
    void number(float f);
    void string(std::string_view s);
    void value(const Value& v);
    void value(const Node& n);

    Layout layout() const { return layout_; }
    std::string& out() { return out_; }

private:
    void before_value();
    void newline(std::size_t depth);

    std::string& out_;
    Layout layout_;
    std::vector<bool> first_;  // one entry per open container: nothing written in it yet
    bool after_key_ = false;
};

// A generic value as one text.
std::string to_text(const Value& v, Layout layout = Layout::Compact);
std::string to_text(const Node& n, Layout layout = Layout::Compact);

}  // namespace node::core::json
