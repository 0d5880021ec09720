// Delivering a generated file: inline for a direct image, otherwise uploaded.

#include "quorvane/job_output.hpp"

#include "core/base64.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/engine_sandbox.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace node::quorvane {
namespace {

using namespace node::testing;
using fakes::FakeHttpServer;
using fakes::FakeReply;

class Delivery : public ::testing::Test {
protected:
    GeneratedOutput output(std::string kind, std::string type, std::string bytes) {
        fs::path path = dir / ("out-" + kind);
        write_text(path, bytes);
        return GeneratedOutput{path, std::move(type), std::move(kind)};
    }
    core::Result<DeliveredOutput> deliver(GeneratedOutput out, bool direct) {
        return run_task(ioc, deliver_output(std::move(out), direct,
                                            server.url("/upload/job1?sig=x"), rt::Timings{}));
    }

    TempFolder folder{"quorvane-delivery-"};
    const fs::path& dir = folder.path();
    boost::asio::io_context ioc;
    FakeHttpServer server{ioc};
};

// A direct image travels inline as Base64 and never touches the upload URL.
TEST_F(Delivery, DirectImageIsInline) {
    auto d = deliver(output("image", "image/png", std::string("\x89PNG\0", 5)), true);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->image_data, core::encode_base64(std::string("\x89PNG\0", 5)));
    EXPECT_FALSE(d->image_url.has_value());
    EXPECT_TRUE(server.requests().empty());
}

// Anything else is POSTed with its content type, also music asked for "directly"; the reply's
// media_url wins over image_url, and missing members count as "".
TEST_F(Delivery, OtherOutputsAreUploaded) {
    struct Case {
        const char* reply;
        const char* url;
    };
    const Case cases[] = {
        {R"({"image_url":"https://cdn/i","media_url":""})", "https://cdn/i"},
        {R"({"image_url":"https://cdn/i","media_url":"https://cdn/m","extra":1})", "https://cdn/m"},
        {"{}", ""},
    };
    for (const auto& c : cases) {
        server.push(FakeReply::ok(c.reply));
        auto d = deliver(output("music", "audio/wav", "RIFFdata"), true);
        ASSERT_TRUE(d.ok()) << d.error().message();
        EXPECT_EQ(d->image_url, std::string(c.url)) << c.reply;
        EXPECT_FALSE(d->image_data.has_value());
        const auto& request = server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/upload/job1?sig=x");
        EXPECT_EQ(request.header("Content-Type"), "audio/wav");
        EXPECT_FALSE(request.header("Authorization").has_value());
        EXPECT_EQ(request.body, "RIFFdata");
    }
}

// A refused upload names its status; a reply that is not the upload record fails; a missing
// output file fails before anything is sent.
TEST_F(Delivery, Failures) {
    server.push(FakeReply::with_status(500, "boom"));
    EXPECT_EQ(deliver(output("image", "image/png", "PNG"), false).error().message(),
              "upload failed: 500 Internal Server Error");
    server.push(FakeReply::ok("not json"));
    EXPECT_FALSE(deliver(output("video", "video/mp4", "MP4"), false).ok());
    server.push(FakeReply::ok(R"({"media_url":7})"));
    EXPECT_FALSE(deliver(output("video", "video/mp4", "MP4"), false).ok());

    std::size_t sent = server.requests().size();
    GeneratedOutput missing{dir / "none.png", "image/png", "image"};
    EXPECT_FALSE(deliver(missing, true).ok());
    EXPECT_EQ(server.requests().size(), sent);
}

}  // namespace
}  // namespace node::quorvane
