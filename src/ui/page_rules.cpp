#include "ui/page_rules.hpp"

#include <glib.h>

#include <utility>

#include "core/text.hpp"

namespace node::ui {

namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (g_ascii_tolower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

std::string page_uri(std::string_view relative_path) {
    std::string uri(page_scheme);
    uri += "://";
    uri += page_host;
    uri += '/';
    uri += relative_path;
    return uri;
}

bool is_own_page_uri(std::string_view uri) {
    // The web view hands us normalised addresses (lowercase scheme and host), so an exact prefix
    // comparison is the whole rule; "quorvane-node://app.evil/" or "quorvane-node://app@x/" do not
    // match because the prefix ends with the "/" after the host.
    return uri.starts_with(page_uri(""));
}

std::optional<std::string> asset_path_for(std::string_view request_path,
                                          std::string_view default_page) {
    if (request_path.empty() || request_path == "/")
        return std::string(default_page);
    if (request_path.front() == '/')
        request_path.remove_prefix(1);
    std::optional<std::string> unescaped = core::percent_decode(request_path);
    if (!unescaped || unescaped->find('\0') != std::string::npos)
        return std::nullopt;
    std::string decoded = std::move(*unescaped);
    // Lookups are exact against the embedded table, so these segments could never match; refusing
    // them keeps the rule plain for anyone reading a request log.
    std::string_view rest = decoded;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == ".." || segment.empty())
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return decoded;
}

core::Status check_openable_url(std::string_view url) {
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return core::Error("invalid URL");
    }
    if (!starts_with_ascii_nocase(url, "https:"))
        return core::Error("only https addresses can be opened");
    const std::string text(url);
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (parsed == nullptr) {
        g_clear_error(&error);
        return core::Error("invalid URL");
    }
    const char* host = g_uri_get_host(parsed);
    const bool has_host = host != nullptr && host[0] != '\0';
    g_uri_unref(parsed);
    if (!has_host)
        return core::Error("invalid URL");
    return {};
}

}  // namespace node::ui
