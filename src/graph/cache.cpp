/*
 * Fetches a job's bundle files into its folder, reusing assets that earlier jobs left in the
 * shared cache. download_bundle goes file by file: admission yields the relative path, a
 * description file goes straight through download_verified_file, and an asset is looked up and
 * re-hashed in the cache, fetched on a miss, then linked or copied into the bundle. Writing and
 * hashing run as closures on the blocking pool; they capture by reference, which holds because the
 * coroutine awaits them while its frame keeps the captured locals alive. The first failure ends
 * the phase, and files placed earlier stay where they are.
 */
#include "graph/cache.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "graph/detail/layout.hpp"
#include "net/reason_phrase.hpp"

namespace node::graph {

namespace fs = std::filesystem;

namespace {

core::Error fs_error(const std::error_code& ec) {
    return core::Error(ec.message());
}
// Reads errno, so it must be called directly after the failing system call, before another call
// can overwrite the value.
core::Error errno_error() {
    return core::Error(std::strerror(errno));
}

// Gathered body bytes are handed to the pool in pieces of this size: large enough that the hop
// costs nothing beside the write, small enough that memory stays bounded.
constexpr std::size_t kWriteBatch = 1 << 20;

// The temporary file of one download; removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Runs on every early co_return of a download, so an abandoned file goes away with the
    // coroutine's locals. If open was not reached there is nothing to remove, and the ignored
    // error covers that.
    ~TemporaryFile() {
        close();
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    core::Status open() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return errno_error();
        return {};
    }
    // ::write may take fewer bytes than offered, so the loop drops the n written and offers the
    // rest: of 1000 bytes with 600 taken, the next call gets the last 400. EINTR means nothing was
    // written, so the same bytes are offered again.
    core::Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno_error();
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    core::Status finish() {
        int fd = fd_;
        // Cleared before the close, so that the destructor cannot close the same number again even
        // when this close fails; by then it might belong to another open file.
        fd_ = -1;
        if (::close(fd) != 0)
            return errno_error();
        return {};
    }
    // Call after the rename has succeeded; until then the destructor must still own the removal.
    void keep() { kept_ = true; }
    const fs::path& path() const { return path_; }

private:
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

fs::path asset_cache_root(const Environment& env) {
    if (auto cache = env.get("QUORVANE_NODE_GRAPH_CACHE")) {
        return fs::path(*cache) / "assets" / "sha256";
    }
    if (auto home = env.get("HOME")) {
        return fs::path(*home) / ".cache" / "quor.vane-node" / "graph-assets-v1" / "sha256";
    }
    return env.temp_dir / "quor.vane-node" / "graph-assets-v1" / "sha256";
}

core::Result<net::HttpClient> relay_client(const rt::Timings& timings,
                                           const std::string& extra_ca_pem) {
    return net::HttpClient::make_transfer(timings, extra_ca_pem);
}

boost::asio::awaitable<core::Result<FileIdentity>> file_identity(rt::BlockingPool& pool,
                                                                 fs::path path) {
    // The work captures by reference only: g++ 12 moves a closure with owning members that is a
    // temporary of a co_await expression bit by bit, which frees them twice.
    co_return co_await pool.run([&path] { return core::file_sha256(path); });
}

// The name stays in the destination's folder, so the later rename does not cross file systems.
// With process 42 and time 1700, "report.json" becomes "report.download-42-1700", and a digest
// without an extension gains ".download-42-1700".
fs::path temporary_download_name(const fs::path& destination) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the name.
    auto nanos =
        since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    fs::path temp = destination;
    temp.replace_extension("download-" + std::to_string(::getpid()) + "-" + std::to_string(nanos));
    return temp;
}

boost::asio::awaitable<core::Result<std::uint64_t>> download_verified_file(
    const net::HttpClient& client, rt::BlockingPool& pool, fs::path destination,
    const protocol::GraphBundleFile& file) {
    auto parent = destination.parent_path();
    auto made = co_await pool.run([&]() -> core::Status {
        std::error_code ec;
        if (!parent.empty())
            fs::create_directories(parent, ec);
        if (ec)
            return fs_error(ec);
        return {};
    });
    if (!made)
        co_return std::move(made).error();

    TemporaryFile temp(temporary_download_name(destination));
    // Arguments of a co_await are named first: g++ 12 mishandles temporaries inside co_await
    // expressions (it can destroy them twice).
    net::Request request("GET", file.url);
    const std::string failed = "graph bundle download failed for " + file.path;
    auto opened = co_await client.open(std::move(request));
    if (!opened)
        co_return net::name_timed_out(std::move(opened).error(), failed);
    net::StreamedResponse response = std::move(*opened);
    if (!response.head().success())
        co_return core::Error(failed + ": " + net::status_text(response.head().status));
    auto verification_failed = [&] {
        return core::Error("graph bundle verification failed for " + file.path);
    };
    // A server that announces more than the relay did is refused before a byte is written.
    if (response.head().content_length && *response.head().content_length > file.size_bytes) {
        co_return verification_failed();
    }
    // A response with no announced length, or one smaller than declared, also gets this far; the
    // count and digest after the loop settle it.
    NODE_CO_CHECK(co_await pool.run([&] { return temp.open(); }));

    core::Sha256 hash;
    std::uint64_t received = 0;
    std::string batch;
    // Writes and hashes the same bytes in one trip to the pool. Each flush is awaited before the
    // next chunk is read, so batches reach the file and the hash in order, and batch is not
    // changed while the pool reads it.
    auto flush = [&]() -> boost::asio::awaitable<core::Status> {
        if (batch.empty())
            co_return core::Status{};
        auto status = co_await pool.run([&]() -> core::Status {
            NODE_CHECK(temp.write(batch));
            hash.update(std::string_view(batch));
            return {};
        });
        batch.clear();
        co_return status;
    };
    for (;;) {
        auto next = co_await response.next_chunk();
        if (!next)
            co_return net::name_timed_out(std::move(next).error(), failed);
        std::optional<std::string> chunk = std::move(*next);
        if (!chunk)
            break;
        received += chunk->size();
        // Bytes beyond the announced size can never verify: stop reading at once.
        if (received > file.size_bytes)
            co_return verification_failed();
        batch += *chunk;
        // The batch may pass 1 MiB by less than one chunk: at 1,048,000 bytes a further 16,000 are
        // appended first, and all 1,064,000 are then flushed together.
        if (batch.size() >= kWriteBatch)
            NODE_CO_CHECK(co_await flush());
    }
    // Writes the last partial batch; without it the file and the digest would lack the tail.
    NODE_CO_CHECK(co_await flush());
    // Closing comes before the rename, so an error reported only at close still keeps the file
    // from being placed.
    NODE_CO_CHECK(co_await pool.run([&] { return temp.finish(); }));
    if (received != file.size_bytes || hash.finish_hex() != file.sha256) {
        co_return verification_failed();
    }

    std::error_code ec;
    // Looks at the name itself and not at a link's target, so a dangling link also counts as
    // present.
    bool present = fs::exists(fs::symlink_status(destination, ec));
    auto placed = co_await pool.run([&]() -> core::Status {
        std::error_code op;
        if (present) {
            fs::remove(destination, op);
            if (op)
                return fs_error(op);
        }
        fs::rename(temp.path(), destination, op);
        if (op)
            return fs_error(op);
        temp.keep();
        return {};
    });
    if (!placed)
        co_return std::move(placed).error();
    co_return received;
}

boost::asio::awaitable<core::Status> link_or_copy(rt::BlockingPool& pool, fs::path entry,
                                                  fs::path destination) {
    co_return co_await pool.run([&]() -> core::Status {
        std::error_code ec;
        // Fails when the destination already exists or lies on another file system; the copy then
        // handles both, overwriting what is there. After a successful link both names share one
        // file, so a change through either shows in both.
        fs::create_hard_link(entry, destination, ec);
        if (!ec)
            return {};
        fs::copy_file(entry, destination, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return fs_error(ec);
        return {};
    });
}

boost::asio::awaitable<core::Result<std::uint64_t>> download_bundle(
    const net::HttpClient& client, rt::BlockingPool& pool,
    const std::vector<protocol::GraphBundleFile>& files, fs::path bundle_dir, fs::path cache_dir) {
    auto made = co_await pool.run([&]() -> core::Status {
        std::error_code ec;
        fs::create_directories(cache_dir, ec);
        if (ec)
            return fs_error(ec);
        return {};
    });
    if (!made)
        co_return std::move(made).error();

    BundleAdmission admission;
    std::uint64_t downloaded = 0;
    for (const auto& file : files) {
        // Must come first: the path and digest are joined into file names below, and admission is
        // what checks them.
        NODE_CO_TRY(fs::path relative, admission.admit(file));
        fs::path destination = bundle_dir / relative;
        auto parent_made = co_await pool.run([&]() -> core::Status {
            std::error_code ec;
            fs::create_directories(destination.parent_path(), ec);
            if (ec)
                return fs_error(ec);
            return {};
        });
        if (!parent_made)
            co_return std::move(parent_made).error();

        if (!file.path.starts_with("assets/sha256/")) {
            NODE_CO_TRY(std::uint64_t n,
                        co_await download_verified_file(client, pool, destination, file));
            downloaded += n;
            continue;
        }
        fs::path entry = cache_dir / file.sha256;
        auto identity = co_await file_identity(pool, entry);
        // A missing or unreadable entry makes identity an error and counts as a miss, as does one
        // whose size or digest differs. Entries are re-read for every job, so a damaged one is
        // replaced.
        bool hit =
            identity.ok() && identity->size == file.size_bytes && identity->sha256 == file.sha256;
        if (!hit) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(entry, ec))) {
                auto removed = co_await pool.run([&]() -> core::Status {
                    std::error_code rm;
                    fs::remove(entry, rm);
                    if (rm)
                        return fs_error(rm);
                    return {};
                });
                if (!removed)
                    co_return std::move(removed).error();
            }
            NODE_CO_TRY(std::uint64_t n,
                        co_await download_verified_file(client, pool, entry, file));
            downloaded += n;
        }
        // Reached on a hit and after a fresh download alike, so an asset enters the bundle through
        // its cache entry.
        NODE_CO_CHECK(co_await link_or_copy(pool, entry, destination));
    }
    NODE_CO_CHECK(admission.check_complete());
    // Counts network bytes: a 100-byte description file plus a 500-byte asset found in the cache
    // gives 100.
    co_return downloaded;
}

}  // namespace node::graph
