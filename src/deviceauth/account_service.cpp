#include "deviceauth/account_service.hpp"

#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"

#include <array>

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

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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
                const int d = hex_digit(inner[i + k]);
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

// The end of a value that is no string: up to the next separator.
std::size_t bare_end(std::string_view text, std::size_t start) {
    std::size_t i = start;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !is_json_space(text[i]))
        ++i;
    return i;
}

}  // namespace

std::string default_account_origin() {
    return NODE_ACCOUNT_SERVICE_ORIGIN;
}

namespace {

net::Request json_request(std::string url, std::string json_body) {
    net::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(json_body);
    return request;
}

}  // namespace

boost::asio::awaitable<core::Result<net::Response>> post_json(const AccountService& service,
                                                              std::string url,
                                                              std::string json_body) {
    auto client = net::HttpClient::make_default(service.extra_ca_pem);
    if (!client)
        co_return client.error();
    co_return co_await client->send(json_request(std::move(url), std::move(json_body)));
}

boost::asio::awaitable<core::Result<net::StreamedResponse>> open_json(const AccountService& service,
                                                                     std::string url,
                                                                     std::string json_body) {
    auto client = net::HttpClient::make_default(service.extra_ca_pem);
    if (!client)
        co_return client.error();
    co_return co_await client->open(json_request(std::move(url), std::move(json_body)));
}

std::string quoted_body(std::string_view raw) {
    const std::string text = core::decode_utf8_lossy(raw);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const std::size_t end = string_end(text, i);
        const std::string_view literal = std::string_view(text).substr(i, end - i);
        const bool secret = is_secret_key(literal);
        const std::size_t start = secret ? value_start(text, end) : std::string_view::npos;
        if (start == std::string_view::npos || start >= text.size()) {
            i = end;
            continue;
        }
        const bool quoted = text[start] == '"';
        const std::size_t value_end = quoted ? string_end(text, start) : bare_end(text, start);
        if (value_end == start) {  // nothing there to hide
            i = end;
            continue;
        }
        out.append(text, copied, start - copied);
        out += quoted ? "\"[redacted]\"" : "[redacted]";
        copied = value_end;
        i = value_end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string status_words(unsigned status) {
    return net::status_text(status);
}

}  // namespace node::deviceauth
