#pragma once
// Delivery of a generated file: an image the relay asked to receive directly travels inline as
// Base64; every other output is POSTed to the job's upload URL and the URL the upload service
// answers with is passed on.

#include "core/error.hpp"
#include "core/record.hpp"
#include "quorvane/media_job.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace node::quorvane {

// The upload service's reply; a missing member is "".
struct UploadResponse {
    std::string image_url;
    std::string media_url;
};
NODE_JSON_RECORD(UploadResponse, "struct UploadResponse",
                 with_default("image_url", &UploadResponse::image_url),
                 with_default("media_url", &UploadResponse::media_url));

// POSTs the file at `path` with the given Content-Type (default client under the connect and
// inactivity limits of `timings`, no authorization), streamed from the file so that a large video
// never sits whole in memory. The result is `media_url` when not empty, else `image_url`. A status
// outside 200..=299 fails with "upload failed: " and the status ("413 Payload Too Large"); an
// upload that runs out of time with "upload failed for {file name}: " and the client's text.
boost::asio::awaitable<core::Result<std::string>> upload_output(std::string upload_url,
                                                                std::string content_type,
                                                                std::filesystem::path path,
                                                                rt::Timings timings);

// Exactly one of the two is set.
struct DeliveredOutput {
    std::optional<std::string> image_data;  // standard Base64 of the file, when inline
    std::optional<std::string> image_url;   // the uploaded URL otherwise
};

// Puts the output inline (direct image and output kind "image": the file is read whole for its
// Base64) or uploads it streamed from the file.
boost::asio::awaitable<core::Result<DeliveredOutput>> deliver_output(GeneratedOutput output,
                                                                     bool direct_image,
                                                                     std::string upload_url,
                                                                     rt::Timings timings);

}  // namespace node::quorvane
