#pragma once
// Small file helpers of the plug-in code: failure texts that name the path, whole-file reads and
// writes, and running file work on the blocking pool when there is one.

#include "core/error.hpp"
#include "rt/blocking_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace node::plugins {

// "cannot {action} {path}: {system text}".
core::Error fs_error(std::string_view action, const std::filesystem::path& path,
                     const std::error_code& ec);
core::Error fs_error(std::string_view action, const std::filesystem::path& path, int errno_value);

// The lossy UTF-8 text of a path, as it goes into JSON.
std::string path_text(const std::filesystem::path& path);

// A file created or truncated for writing (never through a symbolic link), closed with its error
// checked.
class FileWriter {
public:
    static core::Result<FileWriter> create(const std::filesystem::path& path);
    FileWriter(FileWriter&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    FileWriter& operator=(FileWriter&&) = delete;
    ~FileWriter();

    core::Status write(std::string_view bytes);
    // Closes the file; a failure of the last write-out shows here.
    core::Status finish();

private:
    FileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

core::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);
core::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Runs `f` (returning a Result or Status) on `pool`, or right here when there is none.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> on_pool(rt::BlockingPool* pool, F f) {
    if (pool != nullptr)
        co_return co_await pool->run(std::move(f));
    co_return f();
}

}  // namespace node::plugins
