#include "deviceauth/account_service.hpp"

#include "core/secret_mask.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

// NODE_ACCOUNT_SERVICE_ORIGIN comes from the build (src/deviceauth/CMakeLists.txt).

namespace node::deviceauth {
namespace {

constexpr std::array<std::string_view, 3> secret_keys = {"access_token", "refresh_token",
                                                         "id_token"};

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string literal that opens at `open` (the quote), past its closing quote; the end
// of the text when it is cut off.
std::size_t string_end(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// Whether a string literal (quotes included) spells one of the token keys once its escapes are
// decoded, so that "access\u005ftoken" cannot carry its value past the redaction.
bool is_secret_key(std::string_view literal) {
    if (literal.size() < 2 || literal.back() != '"')
        return false;
    const std::string_view inner = literal.substr(1, literal.size() - 2);
    std::string key;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\') {
            key += inner[i];
            continue;
        }
        if (i + 1 >= inner.size())
            return false;
        const char e = inner[++i];
        if (e == 'u') {
            if (i + 4 >= inner.size())
                return false;
            unsigned code = 0;
            for (std::size_t k = 1; k <= 4; ++k) {
                const int d = core::hex_digit_value(inner[i + k]);
                if (d < 0)
                    return false;
                code = code * 16 + static_cast<unsigned>(d);
            }
            i += 4;
            // The token keys are ASCII: any other character means another key.
            key += code < 0x80 ? static_cast<char>(code) : '\0';
        } else {
            key += e;  // \" \\ \/ stand for themselves; the letter escapes match no key anyway
        }
    }
    for (std::string_view secret : secret_keys)
        if (key == secret)
            return true;
    return false;
}

// Where the value of the member whose key literal ends at `key_end` starts, past the colon; npos
// when the literal is no key.
std::size_t value_start(std::string_view text, std::size_t key_end) {
    std::size_t i = key_end;
    while (i < text.size() && is_json_space(text[i]))
        ++i;
    if (i >= text.size() || text[i] != ':')
        return std::string_view::npos;
    ++i;
    while (i < text.size() && is_json_space(text[i]))
        ++i;
    return i;
}

// The end of a value that is no string, array or object: up to the next separator.
std::size_t bare_end(std::string_view text, std::size_t start) {
    std::size_t i = start;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !is_json_space(text[i]))
        ++i;
    return i;
}

// The end of the array or object that opens at `start`, past its closing bracket; brackets inside
// string literals do not count. The end of the text when it is cut off.
std::size_t nested_end(std::string_view text, std::size_t start) {
    std::size_t depth = 0;
    for (std::size_t i = start; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i);
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return text.size();
}

// The end of whatever value starts at `start`.
std::size_t value_end(std::string_view text, std::size_t start) {
    if (text[start] == '"')
        return string_end(text, start);
    if (text[start] == '[' || text[start] == '{')
        return nested_end(text, start);
    return bare_end(text, start);
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_json_space(text[i]))
        ++i;
    return i;
}

// A replacement of the value text at [start, end): "[redacted]", quoted when the value was.
struct Cut {
    std::size_t start;
    std::size_t end;
    bool quoted;
};

std::string apply_cuts(std::string_view text, std::vector<Cut> cuts) {
    std::sort(cuts.begin(), cuts.end(),
              [](const Cut& a, const Cut& b) { return a.start < b.start; });
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Cut& cut : cuts) {
        if (cut.start < copied)  // inside a value already hidden
            continue;
        out.append(text, copied, cut.start - copied);
        out += cut.quoted ? "\"[redacted]\"" : "[redacted]";
        copied = cut.end;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// An answer in the array form lists its members by position: the first two of a token answer are
// the access and the refresh token.
void cut_array_positions(std::string_view text, std::vector<Cut>& cuts) {
    std::size_t i = skip_space(text, 0);
    if (i >= text.size() || text[i] != '[')
        return;
    i = skip_space(text, i + 1);
    for (int position = 0; position < 2 && i < text.size(); ++position) {
        if (text[i] == ']' || text[i] == ',')
            return;
        const std::size_t end = value_end(text, i);
        cuts.push_back({i, end, text[i] == '"'});
        i = skip_space(text, end);
        if (i >= text.size() || text[i] != ',')
            return;
        i = skip_space(text, i + 1);
    }
}

// The values of members whose key is a token name, whatever the value's shape. Values may hold
// further token members, so each value is read once for all of them: the end of an array or object
// is the closing bracket this pass itself meets (the pass steps through the text as `nested_end`
// does), and a bare value that starts inside the previous one ends where that one ends.
void cut_token_members(std::string_view text, std::vector<Cut>& cuts) {
    // Secret values that are arrays or objects and are still open: the bracket depth inside them
    // and their cut.
    struct Open {
        std::size_t depth;
        std::size_t cut;
    };
    std::vector<Open> open;
    std::size_t depth = 0;
    std::size_t nested_start = std::string_view::npos;
    std::optional<std::size_t> bare_stop;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '[' || c == '{') {
            ++depth;
            if (i == nested_start)
                open.push_back({depth, cuts.size() - 1});
        } else if ((c == ']' || c == '}') && depth > 0) {
            if (!open.empty() && open.back().depth == depth) {
                cuts[open.back().cut].end = i + 1;
                open.pop_back();
            }
            --depth;
        }
        if (c != '"') {
            ++i;
            continue;
        }
        const std::size_t end = string_end(text, i);
        const bool secret = is_secret_key(text.substr(i, end - i));
        const std::size_t start = secret ? value_start(text, end) : std::string_view::npos;
        if (start == std::string_view::npos || start >= text.size()) {
            i = end;
            continue;
        }
        if (text[start] == '[' || text[start] == '{') {
            // Ends when the pass meets its closing bracket; an array or object cut off by the end
            // of the text runs to that end.
            nested_start = start;
            cuts.push_back({start, text.size(), false});
        } else if (text[start] == '"') {
            cuts.push_back({start, string_end(text, start), true});
        } else {
            if (!bare_stop || start > *bare_stop)
                bare_stop = bare_end(text, start);
            if (*bare_stop > start)  // an empty value has nothing to hide
                cuts.push_back({start, *bare_stop, false});
        }
        i = end;
    }
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ends_form_value(char c) {
    return c == '&' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ',' || c == ';' ||
           c == '\\' || is_json_space(c);
}

// Form-encoded pairs such as "refresh_token=..." in a page that echoes the request.
void cut_form_pairs(std::string_view text, std::vector<Cut>& cuts) {
    for (std::string_view name : secret_keys) {
        // Where the last value read ends: a value that starts inside it ends there too, so a text
        // of pairs within pairs is read once.
        std::size_t scanned = 0;
        for (std::size_t at = text.find(name); at != std::string_view::npos;
             at = text.find(name, at + 1)) {
            const std::size_t eq = at + name.size();
            if (eq >= text.size() || text[eq] != '=' || (at > 0 && name_char(text[at - 1])))
                continue;
            std::size_t stop = std::max(eq + 1, scanned);
            while (stop < text.size() && !ends_form_value(text[stop]))
                ++stop;
            scanned = stop;
            if (stop > eq + 1)
                cuts.push_back({eq + 1, stop, false});
        }
    }
}

}  // namespace

std::string default_account_origin() {
    return NODE_ACCOUNT_SERVICE_ORIGIN;
}

namespace {

net::Request json_request(const AccountService& service, std::string url, std::string json_body) {
    net::Request request;
    request.on_sent = service.on_request_sent;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(json_body);
    return request;
}

}  // namespace

namespace {

// The default client under the service's limits, with a bound on each whole exchange.
core::Result<net::HttpClient> account_client(const AccountService& service) {
    net::ClientOptions options = net::ClientOptions::limited(service.timings);
    options.deadline = service.timings.account_exchange;
    options.extra_ca_pem = service.extra_ca_pem;
    return net::HttpClient::make(std::move(options));
}

}  // namespace

boost::asio::awaitable<core::Result<net::Response>> post_json(const AccountService& service,
                                                              std::string url,
                                                              std::string json_body) {
    auto client = account_client(service);
    if (!client)
        co_return client.error();
    co_return co_await client->send(json_request(service, std::move(url), std::move(json_body)));
}

boost::asio::awaitable<core::Result<net::StreamedResponse>> open_json(const AccountService& service,
                                                                      std::string url,
                                                                      std::string json_body) {
    auto client = account_client(service);
    if (!client)
        co_return client.error();
    co_return co_await client->open(json_request(service, std::move(url), std::move(json_body)));
}

std::string quoted_body(std::string_view raw, std::initializer_list<std::string_view> sent) {
    const std::string text = core::mask_secrets(core::decode_utf8_lossy(raw), sent);
    std::vector<Cut> cuts;
    cut_array_positions(text, cuts);
    cut_token_members(text, cuts);
    cut_form_pairs(text, cuts);
    // Cut only once every token is hidden, so that none straddling the cut keeps a part.
    std::string quoted = apply_cuts(text, std::move(cuts));
    const std::string_view kept = core::truncate_chars(quoted, quoted_body_chars);
    if (kept.size() == quoted.size())
        return quoted;
    std::string cut(kept);
    cut += quoted_body_cut_mark;
    return cut;
}

std::string status_words(unsigned status) {
    return net::status_text(status);
}

}  // namespace node::deviceauth
