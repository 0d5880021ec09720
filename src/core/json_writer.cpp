/*
 * Appends JSON text to the caller's string as calls arrive, with separators decided from two
 * pieces of state: a flag per open container and a mark that a key was just written. Value calls
 * pass through before_value(), while key() places its own comma and line break. Begin and end
 * calls must pair up, and key() needs an open object, since both read the innermost flag
 * unchecked.
 */
#include "core/json_writer.hpp"

#include "core/detail/json_number.hpp"

namespace node::core::json {

void Writer::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    // The value belongs right after the colon; key() has already written the comma and cleared the
    // flag for this member.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A top-level value has no container, so it gets no separator.
    if (first_.empty())
        return;
    // For 1 then 2 in an array, the flag is true at 1 and false at 2, giving [1,2].
    if (!first_.back())
        out_ += ',';
    first_.back() = false;
    if (layout_ == Layout::Indented)
        newline(first_.size());
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value(), which must still see the parent's flag.
    first_.push_back(true);
}

void Writer::key(std::string_view k) {
    if (!first_.back())
        out_ += ',';
    first_.back() = false;
    if (layout_ == Layout::Indented)
        newline(first_.size());
    append_quoted(out_, k);
    out_ += layout_ == Layout::Indented ? ": " : ":";
    after_key_ = true;
}

void Writer::end_object() {
    // Read before the pop discards it; still true means nothing was written, so the brackets stay
    // together as {}.
    bool empty = first_.back();
    first_.pop_back();
    if (!empty && layout_ == Layout::Indented)
        newline(first_.size());
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void Writer::end_array() {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty && layout_ == Layout::Indented)
        newline(first_.size());
    out_ += ']';
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::number(double d) {
    before_value();
    append_float(out_, d);
}

void Writer::number(float f) {
    // Stays a float here; widened to double, 0.1f would be 0.10000000149011612.
    before_value();
    append_float(out_, f);
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            null();
            return;
        case Kind::Bool:
            boolean(v.as_bool());
            return;
        case Kind::UInt:
            integer(v.as_u64());
            return;
        case Kind::Int:
            integer(v.as_i64());
            return;
        case Kind::Float:
            number(v.as_f64());
            return;
        case Kind::String:
            string(v.as_string());
            return;
        case Kind::Array:
            begin_array();
            for (const auto& e : v.array())
                value(e);
            end_array();
            return;
        case Kind::Object:
            begin_object();
            for (const auto& [k, e] : v.object()) {
                key(k);
                value(e);
            }
            end_object();
            return;
    }
}

void Writer::value(const Node& n) {
    switch (n.kind()) {
        case Kind::Null:
            null();
            return;
        case Kind::Bool:
            boolean(n.as_bool());
            return;
        case Kind::UInt:
            integer(n.as_u64());
            return;
        case Kind::Int:
            integer(n.as_i64());
            return;
        case Kind::Float:
            number(n.as_f64());
            return;
        case Kind::String:
            string(n.as_string());
            return;
        case Kind::Array:
            begin_array();
            for (const auto& e : n.items())
                value(e);
            end_array();
            return;
        case Kind::Object:
            begin_object();
            // Members keep the order the node holds them in; nothing is sorted or merged here.
            for (const auto& m : n.members()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            return;
    }
}

std::string to_text(const Value& v, Layout layout) {
    std::string out;
    Writer w(out, layout);
    w.value(v);
    return out;
}

std::string to_text(const Node& n, Layout layout) {
    std::string out;
    Writer w(out, layout);
    w.value(n);
    return out;
}

}  // namespace node::core::json
