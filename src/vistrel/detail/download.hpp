#pragma once
// The verified download of the executor: the answer's body streams into a temporary file beside
// the final one while its size is counted and its SHA-256 computed, chunk by chunk, so the
// executable is never held in memory and never read a second time. Only a download whose size and
// digest match the release is moved into place.

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "net/http_client.hpp"
#include "rt/blocking_pool.hpp"

namespace node::vistrel {

struct ExpectedExecutable {
    std::uint64_t byte_count = 0;
    std::string sha256;
};

// "Vistrel executor verification failed: expected {byte_count} bytes / {sha256}, received {count}
// bytes / {digest}".
std::string verification_failure(const ExpectedExecutable& expected, std::uint64_t count,
                                 std::string_view digest);

// Streams `response`'s body into `temp` and, once verified, makes it mode 0700 and renames it over
// `final_path`; returns the digest. The temporary name is unlinked first and then created afresh
// (exclusive, no link followed, mode 0600), so a file or link planted there is never written
// through. A body that grows beyond the expected size is cut off at once. After every failure the
// temporary file is gone. File work runs on `pool` when there is one.
boost::asio::awaitable<core::Result<std::string>> download_verified(
    net::StreamedResponse response, std::filesystem::path temp, std::filesystem::path final_path,
    ExpectedExecutable expected, rt::BlockingPool* pool);

}  // namespace node::vistrel
