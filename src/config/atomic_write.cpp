#include "config/atomic_write.hpp"

#include "config/abandoned_temps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace node::config {
namespace {

namespace fs = std::filesystem;

// A clash happens only when another writer picked the same name at the same moment; after this
// many fresh names something else is wrong and the clash is reported.
constexpr int max_name_attempts = 64;

core::Error os_error(int err, std::string_view operation, const fs::path& path) {
    return core::Error(std::system_category().message(err),
                       core::Error(std::string(operation) + " " + path.string()));
}

core::Error os_error(const std::error_code& ec, std::string_view operation, const fs::path& path) {
    return core::Error(ec.message(), core::Error(std::string(operation) + " " + path.string()));
}

core::Status write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno, "writing", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the rename durable where it can. By the time this runs the new file is in place and the
// old one is gone, so nothing it meets can undo the write: a folder this user may write but not
// read cannot be opened, and some file systems cannot sync a folder at all. The rename is then as
// durable as the system allows, and the write has still succeeded.
void sync_folder(const fs::path& folder) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

// Writes, syncs and closes the open temporary file; the descriptor is closed in every case.
core::Status fill_and_close(int fd, std::string_view bytes, const fs::path& temp,
                            PrivateMode mode) {
    // The exact mode is set on the descriptor, before any byte is written, so the creation mask
    // cannot loosen or tighten it and nobody can swap the file under a path-based change.
    core::Status status;
    if (mode == PrivateMode::exactly_0600 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        status = os_error(errno, "setting the mode of", temp);
    if (status.ok())
        status = write_all(fd, bytes, temp);
    if (status.ok()) {
        int rc;
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0)
            status = os_error(errno, "syncing", temp);
    }
    // A close error (reported by some network file systems) means the data may not be stored.
    if (::close(fd) != 0 && status.ok() && errno != EINTR)
        status = os_error(errno, "closing", temp);
    return status;
}

core::Status write_private(const fs::path& target, std::string_view bytes,
                           const std::function<std::uint64_t()>& now_nanos, PrivateMode mode);

}  // namespace

std::uint64_t epoch_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

fs::path private_temp_path(const fs::path& target, std::uint64_t pid, std::uint64_t nanos) {
    fs::path temp = target;
    temp.replace_extension("tmp-" + std::to_string(pid) + "-" + std::to_string(nanos));
    return temp;
}

core::Status atomic_write_private(const fs::path& target, std::string_view bytes) {
    return atomic_write_private(target, bytes, epoch_nanos);
}

core::Status atomic_write_private(const fs::path& target, std::string_view bytes,
                                  PrivateMode mode) {
    return write_private(target, bytes, epoch_nanos, mode);
}

core::Status atomic_write_private(const fs::path& target, std::string_view bytes,
                                  const std::function<std::uint64_t()>& now_nanos) {
    return write_private(target, bytes, now_nanos, PrivateMode::exactly_0600);
}

namespace {

core::Status write_private(const fs::path& target, std::string_view bytes,
                           const std::function<std::uint64_t()>& now_nanos, PrivateMode mode) {
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return os_error(ec, "creating folder", parent);
    }
    remove_abandoned_temps(target);

    const auto pid = static_cast<std::uint64_t>(::getpid());
    fs::path temp;
    int fd = -1;
    std::uint64_t last_nanos = 0;
    for (int attempt = 0; fd < 0; ++attempt) {
        // A clock that has not moved since the last attempt would give the same taken name again.
        std::uint64_t nanos = now_nanos();
        if (attempt > 0 && nanos <= last_nanos)
            nanos = last_nanos + 1;
        last_nanos = nanos;
        temp = private_temp_path(target, pid, nanos);
        // Exclusive creation never opens an existing file or follows a link planted at the name.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    S_IRUSR | S_IWUSR);
        if (fd >= 0)
            break;
        const int err = errno;
        if (err == EINTR || (err == EEXIST && attempt + 1 < max_name_attempts))
            continue;
        return os_error(err, "creating", temp);
    }

    core::Status status = fill_and_close(fd, bytes, temp, mode);
    if (status.ok() && ::rename(temp.c_str(), target.c_str()) != 0) {
        status = os_error(errno, "renaming " + temp.string() + " to", target);
    }
    if (!status.ok()) {
        ::unlink(temp.c_str());
        return status;
    }
    sync_folder(parent);
    return {};
}

}  // namespace

}  // namespace node::config
