#include "plugins/detail/file_ops.hpp"

#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace node::plugins {

core::Error fs_error(std::string_view action, const std::filesystem::path& path,
                     const std::error_code& ec) {
    return core::Error("cannot " + std::string(action) + " " + path_text(path) + ": " +
                       ec.message());
}

core::Error fs_error(std::string_view action, const std::filesystem::path& path, int errno_value) {
    return fs_error(action, path, std::error_code(errno_value, std::generic_category()));
}

std::string path_text(const std::filesystem::path& path) {
    return core::decode_utf8_lossy(path.native());
}

core::Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
    // O_NOFOLLOW guards only the last path component; links in the folders above are still
    // followed. O_CLOEXEC keeps the descriptor out of started plug-ins.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fs_error("create", path, errno);
    return FileWriter(fd, path);
}

FileWriter::~FileWriter() {
    // Reached with an open descriptor when a write failed or finish was not called; the result of
    // the close is lost here.
    if (fd_ >= 0)
        ::close(fd_);
}

core::Status FileWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fs_error("write", path_, errno);
        }
        // One call may take only part: if 60 of 100 bytes went out, the loop goes on with the last
        // 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

core::Status FileWriter::finish() {
    // The descriptor is given up before closing, so the destructor cannot close the same number
    // again after it has been reused.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        return fs_error("write", path_, errno);
    return {};
}

core::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    NODE_TRY(FileWriter file, FileWriter::create(path));
    NODE_CHECK(file.write(bytes));
    return file.finish();
}

core::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto bytes = core::read_whole_file(path);
    if (!bytes)
        return fs_error("read", path, bytes.error().kind());
    return bytes;
}

}  // namespace node::plugins
