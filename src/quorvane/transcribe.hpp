#pragma once
// Whole-file transcription ("asr_request"): the audio is streamed from its URL into a private
// folder of its own (the node work folder, "asr", then the request id and a nanosecond time
// stamp), checked by its first bytes, handed to the engine, and the folder removed afterwards
// (kept after a failure only when QUORVANE_NODE_KEEP_FAILED_ASR is exactly "1").

#include "core/error.hpp"
#include "protocol/engine_records.hpp"
#include "protocol/request_records.hpp"
#include "quorvane/engine_environment.hpp"
#include "rt/timings.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace node::quorvane {

// The largest audio download accepted (256 MiB; exactly that many bytes pass).
inline constexpr std::uint64_t max_asr_download_bytes = 268435456;

// The transcription folder of one request: below `asr_root`, the request id with every "/" (and
// NUL byte) replaced by "_", "-", and `nanos` in lowercase hexadecimal. It always lies directly
// inside `asr_root`.
std::filesystem::path asr_work_folder(const std::filesystem::path& asr_root,
                                      const std::string& request_id, std::uint64_t nanos);

// Streams `url` into "input.download" in `work_folder`, checks its container and renames it to
// "input." plus the container's extension; the renamed path is the result. `limit` is the size
// cap, both declared and counted (tests pass a small one to reach it cheaply). The download runs
// under the connect and inactivity limits of `timings`; one that runs out of time fails with
// "ASR download failed for {url without its query}: " and the client's text.
boost::asio::awaitable<core::Result<std::filesystem::path>> download_asr_input(
    std::string url, std::filesystem::path work_folder, rt::Timings timings,
    std::uint64_t limit = max_asr_download_bytes);

boost::asio::awaitable<core::Result<protocol::AsrOutput>> transcribe_speech(
    std::string request_id, protocol::AsrRequest request, rt::Timings timings,
    EngineEnvironment env = EngineEnvironment::from_process());

}  // namespace node::quorvane
