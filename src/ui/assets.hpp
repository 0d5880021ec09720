#pragma once
// Files embedded into the executable at build time (see cmake/NodeEmbed.cmake) and the content type
// each is served with.

#include <span>
#include <string_view>

namespace node::ui {

struct EmbeddedFile {
    // Relative to the embedded folder, with "/" separators, e.g. "assets/app.js".
    std::string_view path;
    std::span<const unsigned char> bytes;
};

struct AssetTable {
    std::span<const EmbeddedFile> files;

    // Exact lookup by relative path; nullptr when the file was not embedded.
    const EmbeddedFile* find(std::string_view path) const;
};

// The Content-Type header value for a file name, chosen by its extension (case-insensitive). Text
// types carry "; charset=utf-8". Unknown extensions are served as "application/octet-stream".
std::string_view content_type_for(std::string_view path);

}  // namespace node::ui
