#include "vistrel/detail/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/digest.hpp"
#include "vistrel/detail/on_pool.hpp"

namespace node::vistrel {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

core::Error os_error(int err) {
    return core::Error(std::strerror(err));
}

// The temporary file: its descriptor, and its name removed when the download does not end in the
// final file.
class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_)
            ::unlink(path_.c_str());
    }

    core::Status create() {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            return os_error(errno);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return os_error(errno);
        return {};
    }

    core::Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return os_error(errno);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    core::Status sync() {
        if (::fsync(fd_) != 0)
            return os_error(errno);
        return {};
    }

    // Mode 0700 on the open file, closed, then renamed over `target`.
    core::Status install(const std::filesystem::path& target) {
        if (::fchmod(fd_, 0700) != 0)
            return os_error(errno);
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            return os_error(errno);
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return os_error(errno);
        kept_ = true;
        return {};
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

// Pieces of the body are handed to the pool in batches of about this size: one hand-over per
// 64 KiB piece costs more than the hashing it moves.
constexpr std::size_t batch_bytes = 1 << 18;

// The next batch of the body, or none at its end. A batch stops early once it holds more than
// `room` bytes, so a body longer than expected is noticed with the piece that makes it so.
asio::awaitable<core::Result<std::optional<std::string>>> read_batch(
    net::StreamedResponse& response, std::uint64_t room) {
    std::string batch;
    while (batch.size() < batch_bytes) {
        NODE_CO_TRY(std::optional<std::string> piece, co_await response.next_chunk());
        if (!piece)
            break;
        if (batch.empty())
            batch = std::move(*piece);
        else
            batch += *piece;
        if (batch.size() > room)
            break;
    }
    if (batch.empty())
        co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move(batch));
}

}  // namespace

std::string verification_failure(const ExpectedExecutable& expected, std::uint64_t count,
                                 std::string_view digest) {
    return "Vistrel executor verification failed: expected " + std::to_string(expected.byte_count) +
           " bytes / " + expected.sha256 + ", received " + std::to_string(count) + " bytes / " +
           std::string(digest);
}

asio::awaitable<core::Result<std::string>> download_verified(net::StreamedResponse response,
                                                             std::filesystem::path temp,
                                                             std::filesystem::path final_path,
                                                             ExpectedExecutable expected,
                                                             rt::BlockingPool* pool) {
    TempFile file(std::move(temp));
    NODE_CO_CHECK(co_await on_pool(pool, [&] { return file.create(); }));
    core::Sha256 hasher;
    std::uint64_t count = 0;
    NODE_CO_TRY(std::optional<std::string> chunk,
                co_await read_batch(response, expected.byte_count));
    while (chunk) {
        count += chunk->size();
        if (count > expected.byte_count) {
            // A body longer than the release says can never verify; stop reading at once instead
            // of filling the disk with an endless answer.
            hasher.update(*chunk);
            co_return core::Error(verification_failure(expected, count, hasher.finish_hex()));
        }
        auto keep = [&hasher, &file, piece = std::move(*chunk)] {
            hasher.update(piece);
            return file.write(piece);
        };
        core::Status written;
        core::Result<std::optional<std::string>> next = std::optional<std::string>();
        if (pool != nullptr) {
            // The piece is hashed and written on the pool while the next one is read, so the
            // network never waits for the disk or the digest.
            std::tie(next, written) =
                co_await (read_batch(response, expected.byte_count - count) && pool->run(keep));
        } else {
            written = keep();
            next = co_await read_batch(response, expected.byte_count - count);
        }
        NODE_CO_CHECK(std::move(written));
        NODE_CO_TRY(chunk, std::move(next));
    }
    NODE_CO_CHECK(co_await on_pool(pool, [&] { return file.sync(); }));
    std::string digest = hasher.finish_hex();
    if (count != expected.byte_count || digest != expected.sha256)
        co_return core::Error(verification_failure(expected, count, digest));
    NODE_CO_CHECK(co_await on_pool(pool, [&] { return file.install(final_path); }));
    co_return digest;
}

}  // namespace node::vistrel
