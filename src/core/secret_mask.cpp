#include "core/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "core/text.hpp"

namespace node::core {
namespace {

// The longest escape below ("&#x" with seven digits and ";") spans this many bytes of text and
// stands for at least one byte of a secret.
constexpr std::size_t longest_escape = 11;
constexpr std::size_t max_reference_digits = 7;

// The named character references that stand for an ASCII character, and the no-break space, with
// HTML's spelling and case.
struct NamedReference {
    std::string_view name;
    char32_t code;
};
constexpr std::array<NamedReference, 43> named_references = {{
    {"Tab", U'\t'},     {"NewLine", U'\n'}, {"excl", U'!'},      {"quot", U'"'},   {"QUOT", U'"'},
    {"num", U'#'},      {"dollar", U'$'},   {"percnt", U'%'},    {"amp", U'&'},    {"AMP", U'&'},
    {"apos", U'\''},    {"lpar", U'('},     {"rpar", U')'},      {"ast", U'*'},    {"midast", U'*'},
    {"plus", U'+'},     {"comma", U','},    {"period", U'.'},    {"sol", U'/'},    {"colon", U':'},
    {"semi", U';'},     {"lt", U'<'},       {"LT", U'<'},        {"equals", U'='}, {"gt", U'>'},
    {"GT", U'>'},       {"quest", U'?'},    {"commat", U'@'},    {"lsqb", U'['},   {"lbrack", U'['},
    {"bsol", U'\\'},    {"rsqb", U']'},     {"rbrack", U']'},    {"Hat", U'^'},    {"lowbar", U'_'},
    {"UnderBar", U'_'}, {"grave", U'`'},    {"lcub", U'{'},      {"lbrace", U'{'}, {"verbar", U'|'},
    {"vert", U'|'},     {"rcub", U'}'},     {"nbsp", U'\u00A0'},
}};
static_assert(longest_escape >= std::string_view("&UnderBar;").size());

// One escape in a text: the bytes it stands for and how many bytes of text it spans. An empty
// `bytes` means that no escape starts there.
struct Escape {
    std::string bytes;
    std::size_t span = 0;
};

bool is_scalar(char32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

Escape from_code(char32_t cp, std::size_t span) {
    Escape e;
    if (!is_scalar(cp))
        return e;
    append_utf8(e.bytes, cp);
    e.span = span;
    return e;
}

// The four hexadecimal digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return -1;
    long value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = hex_digit_value(text[at + k]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// A JSON escape at `at` (a backslash). A lone surrogate stands for no character, so for nothing
// a secret could hold.
Escape json_escape(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size())
        return {};
    switch (text[at + 1]) {
        case '/':
        case '\\':
        case '"':
            return {std::string(1, text[at + 1]), 2};
        case 'b':
            return {"\b", 2};
        case 'f':
            return {"\f", 2};
        case 'n':
            return {"\n", 2};
        case 'r':
            return {"\r", 2};
        case 't':
            return {"\t", 2};
        case 'u':
            break;
        default:
            return {};
    }
    const long high = hex4(text, at + 2);
    if (high < 0)
        return {};
    if (high < 0xD800 || high > 0xDBFF)
        return from_code(static_cast<char32_t>(high), 6);
    if (at + 12 > text.size() || text[at + 6] != '\\' || text[at + 7] != 'u')
        return {};
    const long low = hex4(text, at + 8);
    if (low < 0xDC00 || low > 0xDFFF)
        return {};
    return from_code(static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)), 12);
}

// "%XX" at `at`.
Escape percent_escape(std::string_view text, std::size_t at) {
    const std::optional<char> byte = percent_escape_at(text, at);
    if (!byte)
        return {};
    return {std::string(1, *byte), 3};
}

// A character reference at `at` (an ampersand).
Escape html_reference(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex)
            ++i;
        const std::size_t digits_from = i;
        char32_t cp = 0;
        while (i < text.size() && i - digits_from < max_reference_digits) {
            const int d = hex ? hex_digit_value(text[i])
                              : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
            if (d < 0)
                break;
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
            ++i;
        }
        if (i == digits_from)
            return {};
        if (i < text.size() && text[i] == ';')
            ++i;
        return from_code(cp, i - at);
    }
    const std::size_t semi = text.substr(0, at + longest_escape).find(';', i);
    if (semi == std::string_view::npos)
        return {};
    const std::string_view name = text.substr(i, semi - i);
    for (const NamedReference& ref : named_references)
        if (ref.name == name)
            return from_code(ref.code, semi + 1 - at);
    return {};
}

// The escape that starts at `at`, if any.
Escape escape_at(std::string_view text, std::size_t at) {
    switch (text[at]) {
        case '\\':
            return json_escape(text, at);
        case '%':
            return percent_escape(text, at);
        case '+':
            return {" ", 1};
        case '&':
            return html_reference(text, at);
        default:
            return {};
    }
}

bool starts_escape(char c) {
    return c == '\\' || c == '%' || c == '+' || c == '&';
}

// Finds where a spelling of one secret that starts at a given place ends. Only a text byte that
// may start an escape can be read two ways (itself, or the escape). Whether the rest of the secret
// can be spelled from a place does not depend on where the span began, so a place where both
// readings failed is remembered for every later start too: a text full of such bytes cannot make
// the search try the same place again and again. A span never reaches back before its start, so
// the places behind the current start are forgotten from time to time, which keeps the memory to
// what one span can cover.
class Speller {
public:
    Speller(std::string_view text, std::string_view secret) : text_(text), secret_(secret) {}

    // The end of a span that starts at `start` and spells the secret; npos when there is none.
    // Starts come in increasing order.
    std::size_t end_of_spelling(std::size_t start) {
        const char c = text_[start];
        if (c != secret_[0] && !starts_escape(c))
            return std::string_view::npos;
        if (dead_ends_.size() > forget_above_) {
            std::erase_if(dead_ends_, [&](std::uint64_t state) {
                return state / (secret_.size() + 1) < start;
            });
            forget_above_ = std::max(min_forget_above, 2 * dead_ends_.size());
        }
        return end_from(start, 0);
    }

private:
    static constexpr std::size_t min_forget_above = 4096;

    std::size_t end_from(std::size_t at, std::size_t matched) {
        while (matched < secret_.size()) {
            if (at >= text_.size())
                return std::string_view::npos;
            const bool plain = text_[at] == secret_[matched];
            Escape escape;
            if (starts_escape(text_[at]))
                escape = escape_at(text_, at);
            const bool escaped =
                !escape.bytes.empty() && secret_.substr(matched).starts_with(escape.bytes);
            if (escaped && plain) {
                const std::uint64_t state = at * (secret_.size() + 1) + matched;
                if (dead_ends_.contains(state))
                    return std::string_view::npos;
                std::size_t end = end_from(at + escape.span, matched + escape.bytes.size());
                if (end == std::string_view::npos)
                    end = end_from(at + 1, matched + 1);
                if (end == std::string_view::npos)
                    dead_ends_.insert(state);
                return end;
            }
            if (escaped) {
                at += escape.span;
                matched += escape.bytes.size();
            } else if (plain) {
                ++at;
                ++matched;
            } else {
                return std::string_view::npos;
            }
        }
        return at;
    }

    std::string_view text_;
    std::string_view secret_;
    // Places (text position and bytes of the secret spelled so far) that can be read two ways and
    // from which no spelling ends.
    std::unordered_set<std::uint64_t> dead_ends_;
    std::size_t forget_above_ = min_forget_above;
};

std::string mask_one(std::string_view text, std::string_view secret) {
    Speller speller(text, secret);
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = speller.end_of_spelling(at);
        if (end == std::string_view::npos) {
            ++at;
            continue;
        }
        if (out.empty())
            out.reserve(text.size());
        out.append(text.substr(copied, at - copied));
        out.append(secret_mark);
        copied = at = end;
    }
    if (copied == 0)
        return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string mask_secrets(std::string_view text, std::span<const std::string_view> secrets) {
    std::string current(text);
    for (std::string_view secret : secrets)
        if (!secret.empty())
            current = mask_one(current, secret);
    return current;
}

std::string mask_secrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
    return mask_secrets(text, std::span<const std::string_view>(secrets.begin(), secrets.size()));
}

std::size_t longest_spelling(std::size_t secret_bytes) {
    return secret_bytes * longest_escape;
}

json::Value mask_json_secrets(const json::Value& value, std::span<const std::string_view> secrets) {
    switch (value.kind()) {
        case json::Kind::String:
            return json::Value(mask_secrets(value.as_string(), secrets));
        case json::Kind::Array: {
            json::Array out;
            out.reserve(value.array().size());
            for (const auto& element : value.array())
                out.push_back(mask_json_secrets(element, secrets));
            return json::Value(std::move(out));
        }
        case json::Kind::Object: {
            json::Object out;
            for (const auto& [key, member] : value.object())
                out.insert_or_assign(mask_secrets(key, secrets),
                                     mask_json_secrets(member, secrets));
            return json::Value(std::move(out));
        }
        default:
            return value;
    }
}

}  // namespace node::core
