/*
 * Delivers a generated file either as base64 text inside the result or as a URL obtained by
 * uploading it. deliver_output makes the choice and fills just one of image_data and image_url;
 * upload_output posts the file and reads the URL from the JSON reply. A failed read, upload or
 * reply ends the delivery with an error.
 */
#include "quorvane/job_output.hpp"

#include "core/base64.hpp"
#include "core/whole_file.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"

#include <utility>

namespace asio = boost::asio;
namespace json = node::core::json;

namespace node::quorvane {

namespace {

core::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto bytes = core::read_whole_file(path);
    // Adds the path to the reader's message, so the failure names its file.
    if (!bytes)
        return core::Error("cannot read \"" + path.string() + "\": " + bytes.error().message());
    return bytes;
}

net::Headers content_type_header(std::string content_type) {
    net::Headers headers;
    headers.emplace_back("Content-Type", std::move(content_type));
    return headers;
}

}  // namespace

asio::awaitable<core::Result<std::string>> upload_output(std::string upload_url,
                                                         std::string content_type,
                                                         std::filesystem::path path,
                                                         rt::Timings timings) {
    NODE_CO_TRY(net::HttpClient client, net::HttpClient::make_default(timings));
    // Built before path is moved into the request body. Only the file name is shown:
    // "/tmp/work/out.png" gives "upload failed for out.png".
    const std::string stalled = "upload failed for " + path.filename().string();
    net::Request request("POST", std::move(upload_url),
                         content_type_header(std::move(content_type)),
                         net::FileBody(std::move(path)));
    auto sent = co_await client.send(std::move(request));
    if (!sent)
        co_return net::name_timed_out(std::move(sent).error(), stalled);
    net::Response response = std::move(*sent);
    // The status is checked before the body is parsed, so an error page is reported by its status
    // and not as bad JSON.
    if (!response.success()) {
        co_return core::Error("upload failed: " + net::status_text(response.status));
    }
    NODE_CO_TRY(UploadResponse reply, json::read_text<UploadResponse>(response.body));
    // media_url is preferred; image_url is used only when media_url is empty.
    co_return reply.media_url.empty() ? std::move(reply.image_url) : std::move(reply.media_url);
}

asio::awaitable<core::Result<DeliveredOutput>> deliver_output(GeneratedOutput output,
                                                              bool direct_image,
                                                              std::string upload_url,
                                                              rt::Timings timings) {
    DeliveredOutput delivered;
    // Both conditions must hold: output of another kind is uploaded even when direct_image is set.
    if (direct_image && output.output_kind == "image") {
        NODE_CO_TRY(std::string bytes, read_whole_file(output.path));
        // The encoded text is about a third larger than the file, as every 3 bytes become 4
        // characters, and both are in memory here.
        delivered.image_data = core::encode_base64(bytes);
        co_return delivered;
    }
    // The URL goes into image_url whatever the output kind, so a video's address is found there
    // too.
    NODE_CO_TRY(delivered.image_url,
                co_await upload_output(std::move(upload_url), std::move(output.content_type),
                                       std::move(output.path), timings));
    co_return delivered;
}

}  // namespace node::quorvane
