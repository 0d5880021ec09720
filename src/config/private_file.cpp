/*
 * Clears abandoned temporary siblings of the path, then reads the file into memory in chunks,
 * retrying interrupted reads.
 */
#include "config/private_file.hpp"

#include "config/abandoned_temps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace node::config {

core::Result<std::string> read_private_file(const std::filesystem::path& path, bool& missing) {
    remove_abandoned_temps(path);
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Other open failures, such as denied permission, leave the flag false, so callers can
        // tell them from absence.
        missing = errno == ENOENT;
        return core::Error(std::strerror(errno));
    }
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return core::Error(std::strerror(err));
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace node::config
