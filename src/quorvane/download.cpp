#include "quorvane/download.hpp"

#include "net/http_client.hpp"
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
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            return core::Error("cannot write \"" + path.string() + "\": " + std::strerror(saved));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) {
        return core::Error("cannot write \"" + path.string() + "\": " + std::strerror(errno));
    }
    return {};
}

asio::awaitable<core::Status> download_to(std::string url, std::filesystem::path destination) {
    NODE_CO_TRY(net::HttpClient client, net::HttpClient::make_default());
    NODE_CO_TRY(net::Response response,
                co_await client.send(net::Request("GET", url),
                                     std::numeric_limits<std::uint64_t>::max()));
    if (!response.success()) {
        co_return core::Error("download " + url + " failed: " + net::status_text(response.status));
    }
    co_return write_file(destination, response.body);
}

}  // namespace node::quorvane
