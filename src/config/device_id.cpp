#include "config/device_id.hpp"

#include "config/atomic_write.hpp"
#include "core/host_name.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace node::config {
namespace {

namespace fs = std::filesystem;

// An ordinary write: the identifier is no secret, and a lost write only means that the next call
// makes another identifier. A write that stops part-way empties the file again, so that a fragment
// is never read back as the identifier.
void write_plain(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            [[maybe_unused]] const int ignored = ::ftruncate(fd, 0);
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

}  // namespace

std::string host_name_text(const std::optional<std::string>& raw) {
    if (!raw || !core::is_valid_utf8(*raw))
        return "unknown";
    return *raw;
}

std::string machine_host_name() {
    return host_name_text(core::read_host_name());
}

std::string new_device_id(std::string_view host_name, std::uint64_t nanos) {
    // A 64-bit value takes at most 16 hex digits, plus the terminator. Host "box" with nanos 255
    // gives "node-box-ff".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(nanos));
    std::string id = "node-";
    id += host_name;
    id += '-';
    id += hex;
    return id;
}

std::string load_or_create_device_id(const AppDirs& dirs) {
    return load_or_create_device_id(dirs, machine_host_name());
}

std::string load_or_create_device_id(const AppDirs& dirs, std::string_view host_name) {
    auto dir = config_dir(dirs);
    if (!dir.ok())
        return "node-" + std::string(host_name);
    const fs::path path = *dir / device_id_file_name;

    if (auto stored = core::read_whole_file(path); stored && core::is_valid_utf8(*stored)) {
        const std::string_view trimmed = core::trim(*stored);
        if (!trimmed.empty())
            return std::string(trimmed);
    }

    std::string id = new_device_id(host_name, epoch_nanos());
    std::error_code ignored;
    fs::create_directories(*dir, ignored);
    write_plain(path, id);
    return id;
}

}  // namespace node::config
