/*
 * Looks up embedded files by path and picks a content type from a path's extension. The two steps
 * are independent: the type comes from the path text alone, whether or not such a file is in the
 * table.
 */
#include "ui/assets.hpp"

#include <array>
#include <utility>

namespace node::ui {

// A linear scan in table order, so the first of two equal paths wins. The result points into the
// table's own storage and is valid only as long as that is.
const EmbeddedFile* AssetTable::find(std::string_view path) const {
    for (const EmbeddedFile& file : files) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

namespace {

// Folds only `a`, so `b` must already be lower case, as the extensions in the table below are.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i])
            return false;
    }
    return true;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    // The page is served with nosniff, so a script or stylesheet with a wrong type is refused by
    // the web view: every kind of file the page bundle can hold needs its proper entry here.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
    }};
    // Cutting the folders off first keeps a dot in a folder name from counting: "v1.2/readme" has
    // no extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".json" gets the fallback type.
    if (dot == std::string_view::npos || dot == 0)
        return "application/octet-stream";
    // Only the last extension counts: "app.js.map" yields "map".
    const std::string_view ext = name.substr(dot + 1);
    for (const auto& [known, type] : types) {
        if (iequals_ascii(ext, known))
            return type;
    }
    return "application/octet-stream";
}

}  // namespace node::ui
