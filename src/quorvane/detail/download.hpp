#pragma once
// Input files of generation jobs (input and reference images), fetched with the default HTTP
// client: redirects followed, the node's connect and inactivity limits, no authorization.

#include "core/error.hpp"
#include "rt/timings.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace node::quorvane {

// GETs `url` as given and writes the whole body to `destination` (created or truncated). A status
// outside 200..=299 fails with "download " + url + " failed: " + "404 Not Found", and a download
// that runs out of time (`timings`' limits) with "download " + url + " failed: " and the client's
// text, the URL shown without its query; other transport and file failures keep their own texts.
boost::asio::awaitable<core::Status> download_to(std::string url, std::filesystem::path destination,
                                                 rt::Timings timings);

// Writes `bytes` to `path`, creating or truncating it (mode 0600 for a new file).
core::Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace node::quorvane
