#pragma once
// A file opened once for reading. Whatever is checked about a file (its size, its digest) and
// whatever is then sent of it must come from the same open file: opening the path a second time
// could find another file there, swapped in between by whoever can write the folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace node::core {

class ReadOnlyFile {
public:
    enum class Links { follow, refuse_last };

    // Opens `path` for reading; with `refuse_last` a symbolic link as the last component fails
    // (O_NOFOLLOW). The failure text is the operating system's reason alone, so that each caller
    // names the file in its own words.
    static Result<std::shared_ptr<const ReadOnlyFile>> open(const std::filesystem::path& path,
                                                            Links links = Links::follow);

    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return fd_; }

    // The size of the open file now; fails with the operating system's reason alone.
    Result<std::uint64_t> size() const;

    // Up to `cap` bytes from `offset` into `buf`; 0 at the end of the file. A failure names the
    // path.
    Result<std::size_t> read_some_at(char* buf, std::size_t cap, std::uint64_t offset) const;

    // The SHA-256 digest text of `length` bytes from `offset`, read in 1 MiB pieces.
    Result<std::string> sha256_of_range(std::uint64_t offset, std::uint64_t length) const;

private:
    ReadOnlyFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    Error failure(const char* what, int error_number) const;

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace node::core
