/*
 * Turns the audio behind a request's URL into a transcript, using a folder made for that one
 * request. transcribe_speech creates the folder and passes it to transcribe_in, which first has
 * download_asr_input stream the audio to disk and then runs the engine on the resulting path. Only
 * a download that passes the size, length and container checks gets its final name, so the engine
 * never starts on a rejected one. Failures travel back as error results, and transcribe_speech
 * decides about removing the folder once the outcome is known.
 */
#include "quorvane/transcribe.hpp"

#include "core/private_folder.hpp"
#include "net/http_client.hpp"
#include "net/http_url.hpp"
#include "net/reason_phrase.hpp"
#include "quorvane/detail/asr_input.hpp"
#include "quorvane/locator.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace node::quorvane {

namespace {

constexpr std::size_t prefix_bytes = 16;

// Lowercase hexadecimal without leading zeros: 255 gives "ff" and 0 gives "0". The largest 64-bit
// value needs 16 digits, so 17 bytes hold any result with its terminating NUL.
std::string hex(std::uint64_t v) {
    char buffer[17];
    int n = std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(v));
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned because a negative char would index before the digit table.
    // Leading zeros stay here, so each byte gives two digits: 0x0a becomes "0a".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::uint64_t nanos_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before the epoch counts as 0 instead of wrapping to a huge unsigned number.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The Content-Type as the diagnostics show it: only tabs and visible ASCII, else "unknown".
std::string content_type_text(const net::ResponseHead& head) {
    auto value = head.header("Content-Type");
    if (!value)
        return "unknown";
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 32 || c > 126))
            return "unknown";
    }
    return std::string(*value);
}

core::Error os_error(const std::string& what, const fs::path& path, int err) {
    return core::Error(what + " \"" + path.string() + "\": " + std::strerror(err));
}

// The download file, closed on every path out.
class OutFile {
public:
    explicit OutFile(int fd) : fd_(fd) {}
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Returns 0 or the errno of the failed write. One write may take only part of the bytes, so
    // the loop drops what was taken and goes on with the rest; a call interrupted by a signal is
    // repeated.
    int write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    }
    int close() {
        int fd = fd_;
        // The descriptor is forgotten before closing, so the destructor does not close the same
        // number again, which by then could belong to another open file.
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

}  // namespace

fs::path asr_work_folder(const fs::path& asr_root, const std::string& request_id,
                         std::uint64_t nanos) {
    std::string name = request_id;
    for (char& c : name) {
        // With nanos 255 the id "a/b" gives "a_b-ff". An id of ".." gives "..-ff", an ordinary
        // name, because the suffix is always added.
        if (c == '/' || c == '\0')
            c = '_';
    }
    return asr_root / (name + "-" + hex(nanos));
}

asio::awaitable<core::Result<fs::path>> download_asr_input(std::string url, fs::path work_folder,
                                                           rt::Timings timings,
                                                           std::uint64_t limit) {
    NODE_CO_TRY(net::HttpClient client, net::HttpClient::make_default(timings));
    // A stalled download names its file; any other transport failure keeps the fixed texts.
    auto stalled_or = [&](core::Error e, const char* fixed) {
        if (net::timed_out(e))
            return net::name_timed_out(std::move(e),
                                       "ASR download failed for " + net::url_for_messages(url));
        return core::Error(fixed);
    };
    auto opened = co_await client.open(net::Request("GET", url));
    if (!opened.ok())
        co_return stalled_or(std::move(opened).error(), "ASR download request failed");
    net::StreamedResponse response = std::move(*opened);
    const net::ResponseHead& head = response.head();
    if (!head.success()) {
        co_return core::Error("ASR download failed with HTTP status " +
                              net::status_text(head.status));
    }
    std::string content_type = content_type_text(head);
    std::optional<std::uint64_t> declared = head.content_length;
    // An oversized declared length is refused before the file is created. A missing or understated
    // length gets past this, so the loop below also counts the bytes that arrive.
    if (declared && *declared > limit) {
        co_return core::Error("ASR download exceeded the 256 MiB limit");
    }

    fs::path download = work_folder / "input.download";
    int fd = ::open(download.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        co_return os_error("cannot create", download, errno);
    OutFile file(fd);
    std::uint64_t total = 0;
    std::string prefix;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk.ok())
            co_return stalled_or(std::move(chunk).error(), "ASR download body was truncated");
        if (!*chunk)
            break;
        const std::string& bytes = **chunk;
        // The sum sticks at the maximum instead of wrapping, since a wrapped total would look
        // small and pass the limit. The check comes before the write: with a limit of 100 and 90
        // bytes stored, a chunk of 20 fails at 110 and none of it reaches the disk.
        total = bytes.size() > UINT64_MAX - total ? UINT64_MAX : total + bytes.size();
        if (total > limit)
            co_return core::Error("ASR download exceeded the 256 MiB limit");
        // Chunks can be shorter than the prefix, so it fills across several: after a chunk of 10
        // bytes, the next one adds at most 6.
        if (prefix.size() < prefix_bytes)
            prefix.append(bytes.substr(0, prefix_bytes - prefix.size()));
        if (int err = file.write_all(bytes); err != 0)
            co_return os_error("cannot write", download, err);
    }
    // Closed explicitly because close can report a write error that the destructor would swallow,
    // and before the file is renamed and handed on.
    if (int err = file.close(); err != 0)
        co_return os_error("cannot write", download, err);

    if (total == 0)
        co_return core::Error("unsupported_audio_container: downloaded payload was empty");
    // Any difference from the declared length fails, in either direction; a response that declared
    // none skips this check.
    if (declared && *declared != total) {
        co_return core::Error("unsupported_audio_container: downloaded payload was truncated");
    }
    auto container = sniff_asr_audio_container(prefix, total);
    if (!container.ok()) {
        std::string declared_text = declared ? "Some(" + std::to_string(*declared) + ")" : "None";
        co_return core::Error(
            container.error().message() + "; status=" + net::status_text(head.status) +
            " content_type=" + content_type + " declared_length=" + declared_text +
            " actual_bytes=" + std::to_string(total) + " prefix16=" + hex_bytes(prefix));
    }
    fs::path input = work_folder / ("input." + std::string(extension(*container)));
    std::error_code ec;
    fs::rename(download, input, ec);
    if (ec)
        co_return core::Error("cannot rename \"" + download.string() + "\": " + ec.message());
    co_return input;
}

namespace {

asio::awaitable<core::Result<protocol::AsrOutput>> transcribe_in(fs::path folder,
                                                                 protocol::AsrRequest request,
                                                                 rt::Timings timings,
                                                                 EngineEnvironment env) {
    // No limit is passed, so the default of max_asr_download_bytes applies.
    NODE_CO_TRY(fs::path input, co_await download_asr_input(request.audio_url, folder, timings));
    NODE_CO_TRY(auto output, co_await quor_vane_output(
                                 build_transcribe_args(input.string(), request), std::move(env)));
    if (!output.status.success()) {
        co_return core::Error(
            "downloaded_payload_invalid_audio: verified audio container could not be decoded");
    }
    co_return parse_transcript_output(engine_text(output.out), request);
}

}  // namespace

asio::awaitable<core::Result<protocol::AsrOutput>> transcribe_speech(std::string request_id,
                                                                     protocol::AsrRequest request,
                                                                     rt::Timings timings,
                                                                     EngineEnvironment env) {
    fs::path root = node_work_folder(env);
    fs::path asr_root = root / "asr";
    fs::path folder = asr_work_folder(asr_root, request_id, nanos_since_epoch());
    // Parents come first, as each folder lies directly inside the one before it. A failure here
    // returns before any download starts.
    NODE_CO_CHECK(core::ensure_private_folder(root));
    NODE_CO_CHECK(core::ensure_private_folder(asr_root));
    NODE_CO_CHECK(core::ensure_private_folder(folder));

    // Read before the call below, which moves env away.
    bool keep_failed = env.keep_failed_asr && *env.keep_failed_asr == "1";
    auto result = co_await transcribe_in(folder, std::move(request), timings, std::move(env));
    if (result.ok() || !keep_failed) {
        // A failed removal is ignored, so it cannot replace the transcript or the error already
        // held in result.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    co_return result;
}

}  // namespace node::quorvane
