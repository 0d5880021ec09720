#pragma once
// Which addresses the window may show and which it may hand to the browser. The page is served
// from our own URI scheme; the bridge to the host exists for that page only.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace node::ui {

inline constexpr std::string_view page_scheme = "quorvane-node";
inline constexpr std::string_view page_host = "app";

// "quorvane-node://app/" followed by the page's relative path.
std::string page_uri(std::string_view relative_path);

// True only for addresses of our own page origin ("quorvane-node://app/..."). Every other address,
// another host of the same scheme included, is refused as a navigation target and as the source of
// a bridge message.
bool is_own_page_uri(std::string_view uri);

// The embedded file a request path names: the leading "/" removed, percent escapes decoded, "/"
// alone meaning `default_page`. Empty for paths that cannot name an embedded file (bad escapes,
// NUL,
// "." or ".." segments).
std::optional<std::string> asset_path_for(std::string_view request_path,
                                          std::string_view default_page);

// The URL opener's rule: only absolute https addresses with a host, and nothing with spaces or
// control characters, go to the default browser.
core::Status check_openable_url(std::string_view url);

}  // namespace node::ui
