#include "core/detail/json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/detail/json_scan.hpp"

namespace node::core::json {

namespace {

template <typename F>
void append_floating(std::string& out, F d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The scientific form of to_chars gives the shortest round-trip digits as d.ddde±XX; the
    // layout around them is ours.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    std::size_t e_at = sci.find('e');
    std::string digits;
    digits.reserve(24);
    for (char c : sci.substr(0, e_at))
        if (c != '.')
            digits += c;
    int exp = 0;
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exp);

    if (negative)
        out += '-';
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else {
            auto int_len = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len, std::string::npos);
            }
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    out += std::to_string(std::abs(exp));
}

}  // namespace

void append_float(std::string& out, double d) {
    append_floating(out, d);
}
void append_float(std::string& out, float f) {
    append_floating(out, f);
}

std::string float_text(double d) {
    std::string s;
    append_float(s, d);
    return s;
}

void append_quoted(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    std::size_t left = s.size();
    for (;;) {
        // The stretch that needs no escape goes in whole; then at most one escaped byte.
        std::size_t run = scan::needs_no_escape(p, left);
        out.append(p, run);
        if (run == left)
            break;
        auto c = static_cast<unsigned char>(p[run]);
        p += run + 1;
        left -= run + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out += '"';
}

std::string string_words(std::string_view s) {
    std::string out = "string \"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string float_words(double d) {
    std::string out = "floating point `";
    append_float(out, d);
    out += '`';
    return out;
}

}  // namespace node::core::json
