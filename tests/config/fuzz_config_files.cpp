// Fuzzes the reading of the node's own files, which other programs (or a damaged disk) may have
// changed: "node-config.json" and "device-id". The first half of the input's bytes (as its first
// byte says) is the preferences file, the rest the device-id file. Preferences that read must
// save in a form that reads back to the same normalised record; the device id is always a
// non-empty UTF-8 text, the stored one when it is usable.

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config/device_id.hpp"
#include "config/paths.hpp"
#include "config/preferences.hpp"
#include "core/text.hpp"

namespace {

namespace fs = std::filesystem;

struct ConfigFolder {
    ConfigFolder() {
        path = fs::temp_directory_path() / ("fuzz-config-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~ConfigFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void check_preferences(std::string_view text) {
    auto read = node::config::read_preferences_text(text);
    if (!read) {
        if (read.error().message().empty())
            std::abort();
        return;
    }
    node::config::normalize(*read);
    auto again = node::config::read_preferences_text(node::config::preferences_file_text(*read));
    if (!again)
        std::abort();
    node::config::normalize(*again);
    if (!(*again == *read))
        std::abort();
}

void check_device_id(std::string_view stored) {
    static ConfigFolder folder;
    const fs::path file = folder.path / node::config::device_id_file_name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(stored.data(), static_cast<std::streamsize>(stored.size()));
    const std::string id =
        node::config::load_or_create_device_id(node::config::AppDirs::at(folder.path), "fuzz-host");
    if (id.empty() || !node::core::is_valid_utf8(id))
        std::abort();
    if (node::core::is_valid_utf8(stored) && !node::core::is_blank(stored) &&
        id != node::core::trim(stored))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    check_preferences(bytes.substr(0, split));
    check_device_id(bytes.substr(split));
    return 0;
}
