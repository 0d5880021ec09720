#pragma once
// A fresh folder under the system temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>
#include <string_view>

namespace node::testing {

class TempFolder {
public:
    // The folder's name begins with `prefix`, so a leftover one tells which tests made it.
    explicit TempFolder(std::string_view prefix = "node-test-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace node::testing
