/*
 * Writes bytes to files, either from memory or straight from an HTTP response. download_to opens
 * the request, checks the status, and only then opens the destination and feeds it the body as it
 * arrives. Both writers loop until the bytes are taken and count a failed close as a failed write.
 */
#include "quorvane/detail/download.hpp"

#include "net/http_client.hpp"
#include "net/http_url.hpp"
#include "net/reason_phrase.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace asio = boost::asio;

namespace node::quorvane {

core::Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return core::Error("cannot write \"" + path.string() + "\": " + std::strerror(errno));
    }
    // write may take fewer bytes than offered, so the view shrinks by what was taken: of 10 bytes
    // with 4 accepted, the next round offers 6. Empty input skips the loop and leaves an empty
    // file.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the cause of the failed write is kept first.
            int saved = errno;
            ::close(fd);
            return core::Error("cannot write \"" + path.string() + "\": " + std::strerror(saved));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a write error only at close, so success waits for it.
    if (::close(fd) != 0) {
        return core::Error("cannot write \"" + path.string() + "\": " + std::strerror(errno));
    }
    return {};
}

asio::awaitable<core::Status> download_to(std::string url, std::filesystem::path destination,
                                          rt::Timings timings) {
    NODE_CO_TRY(net::HttpClient client, net::HttpClient::make_default(timings));
    // The URL is shown without its query: a signed URL's signature must not reach a log line.
    const std::string failed = "download " + net::url_for_messages(url) + " failed";
    auto opened = co_await client.open(net::Request("GET", url));
    if (!opened)
        co_return net::name_timed_out(std::move(opened).error(), failed);
    net::StreamedResponse response = std::move(*opened);
    const unsigned status = response.head().status;
    // Checked before the destination is opened, so an error reply does not truncate a file already
    // there.
    if (status < 200 || status > 299)
        co_return core::Error(failed + ": " + net::status_text(status));
    // The body goes to the file piece by piece, so a large input never sits whole in memory.
    int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        co_return core::Error("cannot write \"" + destination.string() +
                              "\": " + std::strerror(errno));
    }
    // The lambda borrows fd and destination by reference; both live in this coroutine's frame,
    // which waits here for the read to end.
    core::Status written = co_await response.read_into([&](std::string_view piece) -> core::Status {
        while (!piece.empty()) {
            ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return core::Error("cannot write \"" + destination.string() +
                                   "\": " + std::strerror(errno));
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    });
    // close stands first in the condition so that it runs even after a failed body; its own error
    // counts only when there is no earlier one.
    if (::close(fd) != 0 && written.ok()) {
        written =
            core::Error("cannot write \"" + destination.string() + "\": " + std::strerror(errno));
    }
    // A body cut off part-way leaves no half file that a later look could take for the input.
    if (!written.ok()) {
        ::unlink(destination.c_str());
        co_return net::name_timed_out(std::move(written).error(), failed);
    }
    co_return written;
}

}  // namespace node::quorvane
