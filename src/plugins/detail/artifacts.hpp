#pragma once
// The output files of a tool run. The plug-in's output declares them in `artifacts`.`items`; each
// item names a file, or a folder whose files are all taken. Every file becomes one `ToolArtifact`
// and is posted to the relay's upload endpoint for tool runs, which answers the URL that completes
// the record.
//
// A declared path is confined to the run's workspace: its canonical form (links followed) must lie
// inside the canonical workspace, and so must every file and folder met while walking a folder
// item. A plug-in output that points elsewhere would otherwise upload any file the node can read.

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"
#include "protocol/result_records.hpp"
#include "rt/timings.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::plugins {

namespace json = ::node::core::json;

// One artifact and the file it describes (its canonical path, which is what gets uploaded).
struct CollectedArtifact {
    protocol::ToolArtifact artifact;
    std::filesystem::path path;
};

// The relay's answer to one upload.
struct UploadResponse {
    std::string url;
    std::string media_url;
};
NODE_JSON_RECORD(UploadResponse, "struct UploadResponse", with_default("url", &UploadResponse::url),
                 with_default("media_url", &UploadResponse::media_url));

// The content type for a file name's extension; "application/octet-stream" for any other.
std::string_view content_type_for(const std::filesystem::path& file);

// One record from an artifact item and its file; `source_folder` is the folder item's path for a
// file found inside a folder, whose name then becomes the `relative_path` of its metadata.
protocol::ToolArtifact tool_artifact(const json::Value& item, const std::filesystem::path& file,
                                     std::string name,
                                     const std::optional<std::filesystem::path>& source_folder);

// Every artifact the output declares, in item order (a folder's files sorted by path). Unusable
// items (no text `path`, nothing there, neither file nor folder) are passed over; a path that
// leads outside `workspace` fails the collection.
core::Result<std::vector<CollectedArtifact>> parse_artifacts(
    const json::Value& output, const std::filesystem::path& workspace);

// Posts the file to the upload base URL (trailing "/" removed), "/" and the encoded artifact name,
// under the connect and inactivity limits of `timings`, and sets the artifact's `url` from the
// answer. An upload that runs out of time fails with "tool artifact upload failed for {name}: "
// and the client's text.
boost::asio::awaitable<core::Status> upload_artifact(CollectedArtifact& artifact,
                                                     std::string upload_url_base,
                                                     rt::Timings timings,
                                                     std::string extra_ca_pem = {});

}  // namespace node::plugins
