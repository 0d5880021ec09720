// Fuzzes the reading of the executor credential file, "vistrel-executor-credentials.json", which a
// user may edit by hand. Nothing may crash; a record that reads saves in a form that reads back
// equal; and no failure text may carry a credential value found in the input.
//
// The last rule is checked by difference: every value written after a "credential" key (wherever
// it sits, in a pairing or not) is overwritten in place with filler of the same length and class,
// and the input is read again. The shape of the text, every line and column, and every other
// member are unchanged, so a reader that never shows a credential fails both times with the same
// text; any difference means the first text showed part of a credential. A text that merely
// happens to hold the value (a member name, a word of the message) reads the same both times and
// is not mistaken for a leak.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "vistrel/credentials.hpp"

namespace {

namespace v = node::vistrel;

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

// The end of the JSON string whose opening quote is at `open` (one past its closing quote), or
// npos when the text ends inside it.
std::size_t string_end(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// A credential value this check can overwrite without changing how the text reads: a string of
// printable ASCII without escapes (the filler keeps every column), or an integer of at most 18
// digits without a leading zero (the filler stays within the same integer class).
bool replaceable(std::string_view token) {
    if (token.size() >= 2 && token.front() == '"') {
        for (char c : token.substr(1, token.size() - 2)) {
            if (c < 0x20 || c > 0x7e || c == '\\' || c == '"')
                return false;
        }
        return token.size() > 2;
    }
    std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
    if (digits.empty() || digits.size() > 18 || digits.front() == '0')
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The values that follow a "credential" key, found by a scan of the raw text that walks strings
// whole (so a "credential" inside another string is never taken for a key) and stops where the
// text stops being scannable; the reader will have failed before any point the scan cannot reach.
std::vector<Span> credential_values(std::string_view text) {
    std::vector<Span> found;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const std::size_t end = string_end(text, i);
        if (end == std::string_view::npos)
            break;
        const bool is_key = text.substr(i, end - i) == "\"credential\"";
        i = end;
        if (!is_key)
            continue;
        std::size_t at = skip_space(text, i);
        if (at >= text.size() || text[at] != ':')
            continue;
        at = skip_space(text, at + 1);
        std::size_t value_end = at;
        if (at < text.size() && text[at] == '"') {
            value_end = string_end(text, at);
            if (value_end == std::string_view::npos)
                break;
        } else {
            while (value_end < text.size() &&
                   (text[value_end] == '-' || (text[value_end] >= '0' && text[value_end] <= '9')))
                ++value_end;
        }
        if (replaceable(text.substr(at, value_end - at)))
            found.push_back({at, value_end});
        i = value_end;
    }
    return found;
}

// The text with every credential value overwritten by filler: letters for a string (between its
// quotes), sevens for an integer (its sign kept).
std::string with_filler(std::string_view text, const std::vector<Span>& values) {
    std::string out(text);
    for (const Span& span : values) {
        if (out[span.begin] == '"') {
            for (std::size_t k = span.begin + 1; k + 1 < span.end; ++k)
                out[k] = out[k] == 'Q' ? 'Z' : 'Q';
        } else {
            for (std::size_t k = span.begin; k < span.end; ++k) {
                if (out[k] != '-')
                    out[k] = out[k] == '7' ? '3' : '7';
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = v::read_credentials_text(text);
    if (record) {
        auto again = v::read_credentials_text(v::credentials_file_text(*record));
        if (!again || !(*again == *record))
            std::abort();
        return 0;
    }

    const std::string message = record.error().message();
    if (message.empty() || !node::core::is_valid_utf8(message))
        std::abort();
    const std::vector<Span> values = credential_values(text);
    if (values.empty())
        return 0;
    const std::string filled = with_filler(text, values);
    auto filled_record = v::read_credentials_text(filled);
    // Overwriting a value never turns a failing text into one that reads, nor changes the failure.
    if (filled_record || filled_record.error().message() != message)
        std::abort();
    return 0;
}
