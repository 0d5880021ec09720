/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and writes them as text. Both
 * sha256_hex and file_sha256 drive a Sha256: its constructor starts an OpenSSL context, update
 * feeds it, and finish closes the computation and starts a new one in the same context. An OpenSSL
 * failure stops the process, while a failure to open or read a file comes back as an Error.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace node::core {
namespace {

// OpenSSL fails these calls only when it cannot allocate or its SHA-256 is missing: a broken
// installation, not an expected failure, so the process stops instead of hashing wrongly.
void require(int ok) {
    if (ok != 1)
        std::abort();
}

// The system's text is the top message and the path lies beneath it as the cause, so message()
// alone gives `No such file or directory` and chain_text() adds `: opening /a/b`.
Error os_error(int err, const std::filesystem::path& path, std::string_view what) {
    return Error(std::system_category().message(err),
                 Error(std::string(what) + " " + path.string()));
}

}  // namespace

std::string format_digest(std::span<const std::uint8_t, 32> digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (std::uint8_t b : digest) {
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 0x0F]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr)
        std::abort();
    require(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

// The source keeps a null context, which EVP_MD_CTX_free accepts. Its update and finish would
// assert, but it can still be assigned to.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    // Swapping hands the old context to the source, whose destructor frees it.
    std::swap(ctx_, other.ctx_);
    return *this;
}

void Sha256::update(std::string_view bytes) {
    assert(ctx_ != nullptr);
    require(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    assert(ctx_ != nullptr);
    require(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()));
}

Sha256Bytes Sha256::finish() {
    assert(ctx_ != nullptr);
    Sha256Bytes out{};
    unsigned int len = 0;
    require(EVP_DigestFinal_ex(ctx_, out.data(), &len));
    if (len != out.size())
        std::abort();
    // After EVP_DigestFinal_ex the context takes no more updates until it is initialised again.
    require(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
    return out;
}

Result<FileDigest> file_sha256(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return os_error(errno, path, "opening");

    std::vector<std::uint8_t> buffer(file_digest_chunk);
    Sha256 hasher;
    FileDigest result;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the code of the failed read is saved first.
            const int err = errno;
            ::close(fd);
            return os_error(err, path, "reading");
        }
        if (n == 0)
            break;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        result.size += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    result.sha256 = hasher.finish_hex();
    return result;
}

}  // namespace node::core
