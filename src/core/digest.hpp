#pragma once
// SHA-256 digests and their text form: 64 lowercase hexadecimal characters, each byte as two
// digits, high nibble first. Digest texts are compared as plain text, so this is the only form
// written.

#include "core/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace node::core {

using Sha256Bytes = std::array<std::uint8_t, 32>;

// The 64-character lowercase hexadecimal text of a SHA-256 result.
std::string format_digest(std::span<const std::uint8_t, 32> digest);

// The digest text of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for content that arrives in pieces (downloads, streamed files).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(std::span<const std::uint8_t> bytes);

    // The digest of everything fed so far. The hasher then starts over, empty.
    Sha256Bytes finish();
    std::string finish_hex() { return format_digest(finish()); }

private:
    evp_md_ctx_st* ctx_;
};

// Size and digest of a file, both taken from the bytes actually read.
struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;
};

// Reads the file in chunks of `file_digest_chunk` bytes and hashes it. Blocking file work: callers
// on the runtime run it on the blocking pool. Fails with the operating system's error text.
inline constexpr std::size_t file_digest_chunk = 1 << 20;
Result<FileDigest> file_sha256(const std::filesystem::path& path);

}  // namespace node::core
