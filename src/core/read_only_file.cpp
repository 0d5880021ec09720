/*
 * Holds one descriptor from open() until the last shared owner lets go and the destructor closes
 * it. Reads name their own offset through pread, so no file position is shared between callers.
 * The digest is built on read_some_at(), which may return fewer bytes than asked.
 */
#include "core/read_only_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/digest.hpp"

namespace node::core {

namespace {

constexpr std::size_t kHashPiece = 1 << 20;

}  // namespace

Result<std::shared_ptr<const ReadOnlyFile>> ReadOnlyFile::open(const std::filesystem::path& path,
                                                               Links links) {
    // O_CLOEXEC keeps the descriptor from passing into a program started with exec.
    int flags = O_RDONLY | O_CLOEXEC;
    if (links == Links::refuse_last)
        flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return Error(std::strerror(errno));
    return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(path, fd));
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

Error ReadOnlyFile::failure(const char* what, int error_number) const {
    return Error(std::string(what) + " " + path_.string() + ": " + std::strerror(error_number));
}

Result<std::uint64_t> ReadOnlyFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return Error(std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> ReadOnlyFile::read_some_at(char* buf, std::size_t cap,
                                               std::uint64_t offset) const {
    // Only a call interrupted by a signal is repeated; a short read is returned as it is.
    for (;;) {
        ssize_t n = ::pread(fd_, buf, cap, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return failure("cannot read", errno);
    }
}

Result<std::string> ReadOnlyFile::sha256_of_range(std::uint64_t offset,
                                                  std::uint64_t length) const {
    Sha256 hash;
    // A 10-byte range needs only a 10-byte buffer; a length of 0 skips the loop and gives the
    // digest of no data.
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kHashPiece, length)), '\0');
    std::uint64_t done = 0;
    while (done < length) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        NODE_TRY(std::size_t n, read_some_at(buffer.data(), want, offset + done));
        // The file ends before the range does; without this stop, done would no longer grow and
        // the loop would not end.
        if (n == 0)
            return Error("unexpected end of file");
        hash.update(std::string_view(buffer.data(), n));
        // Advances by the bytes really read, so after a short read the next one starts where it
        // stopped.
        done += n;
    }
    return hash.finish_hex();
}

}  // namespace node::core
