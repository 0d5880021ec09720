#include "core/json_reader.hpp"

#include <charconv>
#include <iterator>
#include <limits>

#include "core/detail/json_number.hpp"
#include "core/detail/json_scan.hpp"
#include "core/text.hpp"

namespace node::core::json {

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 when it is
// malformed (bad lead, missing continuation, overlong form, surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
    unsigned lead = b(i);
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    return len;
}

}  // namespace

std::string words(const Scalar& s) {
    switch (s.kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return s.b ? "boolean `true`" : "boolean `false`";
        case Kind::UInt:
            return "integer `" + std::to_string(s.u) + "`";
        case Kind::Int:
            return "integer `" + std::to_string(s.i) + "`";
        case Kind::Float:
            return float_words(s.f);
        case Kind::String:
            return string_words(s.s);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return {};
}

Error Cursor::fail(std::string_view message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string text(message);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(pos_ - line_start);
    return Error(std::move(text));
}

// Takes an absolute offset, not a count from pos_, and moves the cursor there before building the
// message. Callers pass the offset after the offending byte so that this byte counts as consumed.
Error Cursor::fail_at(std::size_t consumed, std::string_view message) {
    pos_ = consumed > text_.size() ? text_.size() : consumed;
    return fail(message);
}

void Cursor::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_]))
        ++pos_;
}

Status Cursor::take_colon() {
    colon_pending_ = false;
    skip_ws();
    if (pos_ >= text_.size())
        return fail("EOF while parsing an object");
    if (text_[pos_] != ':')
        return fail_at(pos_ + 1, "expected `:`");
    ++pos_;
    return {};
}

Result<Peek> Cursor::peek() {
    if (colon_pending_)
        NODE_CHECK(take_colon());
    skip_ws();
    if (pos_ >= text_.size())
        return fail("EOF while parsing a value");
    switch (text_[pos_]) {
        case 'n':
            return Peek::Null;
        case 't':
        case 'f':
            return Peek::Bool;
        case '"':
            return Peek::String;
        case '[':
            return Peek::Array;
        case '{':
            return Peek::Object;
        case '-':
            return Peek::Number;
        default:
            if (is_digit(text_[pos_]))
                return Peek::Number;
            return fail_at(pos_ + 1, "expected value");
    }
}

Status Cursor::read_literal(std::string_view word) {
    // The first byte was matched by peek().
    for (std::size_t k = 1; k < word.size(); ++k) {
        std::size_t at = pos_ + k;
        if (at >= text_.size())
            return fail_at(text_.size(), "EOF while parsing a value");
        if (text_[at] != word[k])
            return fail_at(at + 1, "expected ident");
    }
    pos_ += word.size();
    return {};
}

Result<Scalar> Cursor::scalar() {
    NODE_TRY(Peek p, peek());
    return read_scalar(p);
}

Result<Scalar> Cursor::read_scalar(Peek p) {
    Scalar s;
    switch (p) {
        case Peek::Null:
            NODE_CHECK(read_literal("null"));
            return s;
        case Peek::Bool:
            s.kind = Kind::Bool;
            s.b = text_[pos_] == 't';
            NODE_CHECK(read_literal(s.b ? "true" : "false"));
            return s;
        case Peek::Number:
            return read_number();
        case Peek::String: {
            NODE_TRY(std::string_view str, read_string());
            s.kind = Kind::String;
            s.s = str;
            return s;
        }
        case Peek::Array:
        case Peek::Object:
            break;
    }
    assert(false && "scalar() called on a container");
    return fail("expected value");
}

Result<Scalar> Cursor::read_number() {
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    bool negative = false;
    bool is_float = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= n)
        return fail_at(n, "EOF while parsing a value");
    const std::size_t int_start = pos_;
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < n && is_digit(text_[pos_]))
            return fail_at(pos_ + 1, "invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < n && is_digit(text_[pos_]))
            ++pos_;
    } else {
        return fail_at(pos_ + 1, "invalid number");
    }
    const std::size_t int_end = pos_;
    std::size_t frac_start = pos_, frac_end = pos_;
    if (pos_ < n && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= n)
            return fail_at(n, "EOF while parsing a value");
        if (!is_digit(text_[pos_]))
            return fail_at(pos_ + 1, "invalid number");
        frac_start = pos_;
        while (pos_ < n && is_digit(text_[pos_]))
            ++pos_;
        frac_end = pos_;
    }
    std::int64_t exponent = 0;
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        bool exp_negative = false;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) {
            exp_negative = text_[pos_] == '-';
            ++pos_;
        }
        if (pos_ >= n)
            return fail_at(n, "EOF while parsing a value");
        if (!is_digit(text_[pos_]))
            return fail_at(pos_ + 1, "invalid number");
        while (pos_ < n && is_digit(text_[pos_])) {
            // Saturate: any exponent this large is already far outside the float range.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (exp_negative)
            exponent = -exponent;
    }

    Scalar s;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
        if (!negative) {
            std::uint64_t u = 0;
            auto r = std::from_chars(first, last, u);
            if (r.ec == std::errc() && r.ptr == last) {
                s.kind = Kind::UInt;
                s.u = u;
                return s;
            }
        } else if (int_end - int_start != 1 || text_[int_start] != '0') {  // "-0" is a float
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) {
                s.kind = Kind::Int;
                s.i = i;
                return s;
            }
        }
    }
    double d = 0.0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range is either an overflow or an underflow; the decimal exponent of the first
        // significant digit tells which. Underflow reads as zero.
        std::int64_t msd = 0;
        std::size_t k = int_start;
        while (k < int_end && text_[k] == '0')
            ++k;
        if (k < int_end) {
            msd = static_cast<std::int64_t>(int_end - k) - 1;
        } else {
            std::size_t z = frac_start;
            while (z < frac_end && text_[z] == '0')
                ++z;
            msd = -static_cast<std::int64_t>(z - frac_start) - 1;
        }
        msd += exponent;
        if (msd > 0)
            return fail("number out of range");
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
        return fail("invalid number");
    }
    s.kind = Kind::Float;
    s.f = d;
    return s;
}

Result<std::string_view> Cursor::read_string() {
    // pos_ is at the opening quote.
    const std::size_t n = text_.size();
    std::size_t i = pos_ + 1;
    const std::size_t begin = i;
    // Fast path: a string without escapes is returned as a view into the text.
    const char* data = text_.data();
    for (;;) {
        i += scan::plain_ascii(data + i, n - i);
        if (i >= n)
            return fail_at(n, "EOF while parsing a string");
        auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"') {
            pos_ = i + 1;
            return text_.substr(begin, i - begin);
        }
        if (c == '\\')
            break;
        if (c < 0x20)
            return fail_at(i + 1,
                           "control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            std::size_t len = utf8_sequence(text_, i);
            if (len == 0)
                return fail_at(i + 1, "invalid unicode code point");
            i += len;
        } else {
            ++i;
        }
    }
    scratch_.assign(text_.substr(begin, i - begin));
    auto read_hex4 = [&](std::size_t at) -> Result<std::uint32_t> {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (at + k >= n)
                return fail_at(n, "EOF while parsing a string");
            int h = hex_digit_value(text_[at + k]);
            if (h < 0)
                return fail_at(at + k + 1, "invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        return v;
    };
    for (;;) {
        std::size_t plain = scan::plain_ascii(data + i, n - i);
        scratch_.append(data + i, plain);
        i += plain;
        if (i >= n)
            return fail_at(n, "EOF while parsing a string");
        auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"') {
            pos_ = i + 1;
            return std::string_view(scratch_);
        }
        if (c < 0x20)
            return fail_at(i + 1,
                           "control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            std::size_t len = utf8_sequence(text_, i);
            if (len == 0)
                return fail_at(i + 1, "invalid unicode code point");
            scratch_.append(text_.substr(i, len));
            i += len;
            continue;
        }
        if (c != '\\') {
            scratch_ += static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return fail_at(n, "EOF while parsing a string");
        char e = text_[i + 1];
        i += 2;
        switch (e) {
            case '"':
                scratch_ += '"';
                break;
            case '\\':
                scratch_ += '\\';
                break;
            case '/':
                scratch_ += '/';
                break;
            case 'b':
                scratch_ += '\b';
                break;
            case 'f':
                scratch_ += '\f';
                break;
            case 'n':
                scratch_ += '\n';
                break;
            case 'r':
                scratch_ += '\r';
                break;
            case 't':
                scratch_ += '\t';
                break;
            case 'u': {
                NODE_TRY(std::uint32_t cp, read_hex4(i));
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A leading surrogate must be followed by an escaped trailing one.
                    if (i >= n)
                        return fail_at(n, "EOF while parsing a string");
                    if (text_[i] != '\\')
                        return fail_at(i + 1, "unexpected end of hex escape");
                    if (i + 1 >= n)
                        return fail_at(n, "EOF while parsing a string");
                    if (text_[i + 1] != 'u')
                        return fail_at(i + 2, "unexpected end of hex escape");
                    NODE_TRY(std::uint32_t lo, read_hex4(i + 2));
                    i += 6;
                    if (lo < 0xDC00 || lo > 0xDFFF)
                        return fail_at(i, "lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail_at(i, "invalid unicode code point");
                }
                append_utf8(scratch_, cp);
                break;
            }
            default:
                return fail_at(i, "invalid escape");
        }
    }
}

Status Cursor::open(char bracket) {
    NODE_TRY(Peek p, peek());
    assert(p == (bracket == '{' ? Peek::Object : Peek::Array));
    (void)p;
    (void)bracket;
    if (depth_ >= max_depth)
        return fail_at(pos_ + 1, "recursion limit exceeded");
    ++pos_;
    ++depth_;
    first_[depth_] = true;
    return {};
}

Status Cursor::begin_object() {
    return open('{');
}
Status Cursor::begin_array() {
    return open('[');
}

Result<std::optional<std::string_view>> Cursor::next_key() {
    assert(!colon_pending_ && "the previous member's value was not read");
    skip_ws();
    if (pos_ >= text_.size())
        return fail("EOF while parsing an object");
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        return std::optional<std::string_view>();
    }
    if (first_[depth_]) {
        first_[depth_] = false;
    } else {
        if (c != ',')
            return fail_at(pos_ + 1, "expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size())
            return fail("EOF while parsing an object");
        c = text_[pos_];
        if (c == '}')
            return fail_at(pos_ + 1, "trailing comma");
    }
    if (c != '"')
        return fail_at(pos_ + 1, "key must be a string");
    NODE_TRY(std::string_view key, read_string());
    colon_pending_ = true;
    return std::optional<std::string_view>(key);
}

Result<bool> Cursor::next_element() {
    skip_ws();
    if (pos_ >= text_.size())
        return fail("EOF while parsing a list");
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (first_[depth_]) {
        first_[depth_] = false;
        return true;
    }
    if (c != ',')
        return fail_at(pos_ + 1, "expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size())
        return fail("EOF while parsing a list");
    if (text_[pos_] == ']')
        return fail_at(pos_ + 1, "trailing comma");
    return true;
}

Status Cursor::skip() {
    NODE_TRY(Peek p, peek());
    if (p == Peek::Object) {
        NODE_CHECK(begin_object());
        for (;;) {
            NODE_TRY(auto key, next_key());
            if (!key)
                return {};
            NODE_CHECK(skip());
        }
    }
    if (p == Peek::Array) {
        NODE_CHECK(begin_array());
        for (;;) {
            NODE_TRY(bool more, next_element());
            if (!more)
                return {};
            NODE_CHECK(skip());
        }
    }
    NODE_TRY(Scalar s, read_scalar(p));
    (void)s;
    return {};
}

Result<Node> Cursor::node() {
    NODE_TRY(Peek p, peek());
    // Members and elements gather on stacks the cursor keeps for all levels; each container then
    // takes its own in one allocation of the right size instead of growing a vector step by step.
    if (p == Peek::Object) {
        NODE_CHECK(begin_object());
        const std::size_t mark = member_stack_.size();
        if (member_stack_.capacity() == 0)
            member_stack_.reserve(32);
        for (;;) {
            auto key = next_key();
            if (!key) {
                member_stack_.resize(mark);
                return std::move(key).error();
            }
            if (!*key) {
                auto first = member_stack_.begin() + static_cast<std::ptrdiff_t>(mark);
                Node::Members members(std::make_move_iterator(first),
                                      std::make_move_iterator(member_stack_.end()));
                member_stack_.erase(first, member_stack_.end());
                return Node::object(std::move(members));
            }
            std::string k(**key);
            auto v = node();
            if (!v) {
                member_stack_.resize(mark);
                return std::move(v).error();
            }
            member_stack_.push_back(Member{std::move(k), std::move(v).value()});
        }
    }
    if (p == Peek::Array) {
        NODE_CHECK(begin_array());
        const std::size_t mark = item_stack_.size();
        if (item_stack_.capacity() == 0)
            item_stack_.reserve(32);
        for (;;) {
            auto more = next_element();
            if (!more) {
                item_stack_.resize(mark);
                return std::move(more).error();
            }
            if (!*more) {
                auto first = item_stack_.begin() + static_cast<std::ptrdiff_t>(mark);
                Node::Items items(std::make_move_iterator(first),
                                  std::make_move_iterator(item_stack_.end()));
                item_stack_.erase(first, item_stack_.end());
                return Node::array(std::move(items));
            }
            auto v = node();
            if (!v) {
                item_stack_.resize(mark);
                return std::move(v).error();
            }
            item_stack_.push_back(std::move(v).value());
        }
    }
    NODE_TRY(Scalar s, read_scalar(p));
    switch (s.kind) {
        case Kind::Bool:
            return Node::boolean(s.b);
        case Kind::UInt:
            return Node::unsigned_integer(s.u);
        case Kind::Int:
            return Node::signed_integer(s.i);
        case Kind::Float:
            return Node::floating(s.f);
        case Kind::String:
            if (strings_ == Strings::Borrow && s.s.data() >= text_.data() &&
                s.s.data() < text_.data() + text_.size())
                return Node::borrowed(s.s);
            return Node::string(std::string(s.s));
        default:
            return Node();
    }
}

Result<Value> Cursor::value() {
    NODE_TRY(Peek p, peek());
    if (p == Peek::Object) {
        NODE_CHECK(begin_object());
        Object members;
        for (;;) {
            NODE_TRY(auto key, next_key());
            if (!key)
                return Value(std::move(members));
            std::string k(*key);
            NODE_TRY(Value v, value());
            members.insert_or_assign(std::move(k), std::move(v));
        }
    }
    if (p == Peek::Array) {
        NODE_CHECK(begin_array());
        Array items;
        for (;;) {
            NODE_TRY(bool more, next_element());
            if (!more)
                return Value(std::move(items));
            NODE_TRY(Value v, value());
            items.push_back(std::move(v));
        }
    }
    NODE_TRY(Scalar s, read_scalar(p));
    switch (s.kind) {
        case Kind::Bool:
            return Value(s.b);
        case Kind::UInt:
            return Value(s.u);
        case Kind::Int:
            return Value(s.i);
        case Kind::Float:
            return Value(s.f);
        case Kind::String:
            return Value(std::string(s.s));
        default:
            return Value();
    }
}

Status Cursor::finish() {
    skip_ws();
    if (pos_ < text_.size())
        return fail_at(pos_ + 1, "trailing characters");
    return {};
}

// The cursor and its scratch buffer end with this call, so the returned node can refer to nothing
// but its own copies and, with Borrow, the caller's text.
Result<Node> parse(std::string_view text, Strings strings) {
    Cursor c(text, strings);
    NODE_TRY(Node n, c.node());
    NODE_CHECK(c.finish());
    return n;
}

Result<Value> parse_value(std::string_view text) {
    Cursor c(text);
    NODE_TRY(Value v, c.value());
    NODE_CHECK(c.finish());
    return v;
}

}  // namespace node::core::json
