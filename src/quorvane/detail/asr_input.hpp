#pragma once
// Whole-file transcription, the parts without I/O: which audio containers the engine is handed
// (recognised by the first bytes of the download), the engine's command line, and the reading of
// its transcript output.

#include "core/error.hpp"
#include "protocol/engine_records.hpp"
#include "protocol/request_records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace node::quorvane {

enum class AsrAudioContainer { wav, flac, ogg, mp3, m4a, caf, aiff };

// "wav", "flac", "ogg", "mp3", "m4a", "caf" or "aiff".
std::string_view extension(AsrAudioContainer container);

// The first (at most 16) bytes of the payload and its total length. Failures begin with
// "unsupported_audio_container: ".
core::Result<AsrAudioContainer> sniff_asr_audio_container(std::string_view prefix,
                                                          std::uint64_t total_length);

std::vector<std::string> build_transcribe_args(const std::string& input_path,
                                               const protocol::AsrRequest& request);

// `output` is the engine's trimmed standard output: the transcript document when it reads and has
// a non-blank text, else a JSON object's "text", else the whole output as the text.
core::Result<protocol::AsrOutput> parse_transcript_output(std::string_view output,
                                                          const protocol::AsrRequest& request);

}  // namespace node::quorvane
