#pragma once
// Generation jobs: one image, piece of music or video per relay "job", made by one engine run.
// Every file of a job lies in the work folder and is named by the job id: the output
// (id.png / id.wav / id.mp4) and the inputs fetched or decoded for it (id-input.png,
// id-input.jpg, id-video-input.png, id-video-input.jpg, id-ref-N.png). Nothing is removed
// afterwards; a later job with the same id overwrites them.
//
// Image jobs report denoising progress on the job's progress channel while the engine runs; the
// sender is dropped when the job ends, which closes the channel when no other sender exists.

#include "core/error.hpp"
#include "protocol/request_records.hpp"
#include "quorvane/engine_environment.hpp"
#include "quorvane/progress.hpp"
#include "rt/timings.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace node::quorvane {

struct GeneratedOutput {
    std::filesystem::path path;  // the work folder joined with the output file name
    std::string content_type;    // "image/png", "audio/wav" or "video/mp4"
    std::string output_kind;     // "image", "music" or "video"
};

// The work folder is made private (mode 0700, a real folder of this user) before anything is
// written; a job id holding "/" or a NUL byte is refused before anything is fetched or written.
// Input images are fetched under the connect and inactivity limits of `timings`.
boost::asio::awaitable<core::Result<GeneratedOutput>> generate_job_output(
    std::filesystem::path work_folder, std::string job_id, protocol::JobRequest request,
    std::optional<ProgressSender> progress, rt::Timings timings,
    EngineEnvironment env = EngineEnvironment::from_process());

// The three branches of `generate_job_output`, for a work folder that is ready and a job id that
// has been checked.
boost::asio::awaitable<core::Result<GeneratedOutput>> generate_image(
    std::filesystem::path work_folder, std::string job_id, protocol::JobRequest request,
    std::optional<ProgressSender> progress, rt::Timings timings, EngineEnvironment env);
boost::asio::awaitable<core::Result<GeneratedOutput>> generate_music(
    std::filesystem::path work_folder, std::string job_id, protocol::JobRequest request,
    EngineEnvironment env);
boost::asio::awaitable<core::Result<GeneratedOutput>> generate_video(
    std::filesystem::path work_folder, std::string job_id, protocol::JobRequest request,
    rt::Timings timings, EngineEnvironment env);

}  // namespace node::quorvane
