#include "plugins/detail/artifacts.hpp"

#include "fakes/fake_http_server.hpp"
#include "fakes/test_ca.hpp"
#include "plugins/sandbox.hpp"
#include "support/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace node::plugins {
namespace {

namespace fs = std::filesystem;

using fakes::FakeHttpServer;
using fakes::FakeReply;
using node::testing::write_file;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Sandbox;

json::Value parse(const std::string& text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

std::string jstr(const fs::path& p) {
    return json::to_text(json::Value(p.string()));
}

json::Value output_with_items(const std::string& items) {
    return parse(R"({"artifacts": {"items": [)" + items + "]}}");
}

// The content type comes from the extension after the last dot, letters lowered; a name without
// one, or whose only dot leads, is application/octet-stream.
TEST(ContentTypeFor, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"result.PNG", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.JpEg", "image/jpeg"},
        {"a.webp", "image/webp"},
        {"a.exr", "image/x-exr"},
        {"a.json", "application/json"},
        {"a.mp4", "video/mp4"},
        {"a.mov", "video/quicktime"},
        {"a.csv", "text/csv"},
        {"a.obj", "model/obj"},
        {"a.ply", "model/ply"},
        {"x.glb", "model/gltf-binary"},
        {"a.gltf", "model/gltf+json"},
        {"a.md", "text/markdown"},
        {"a.flo", "application/x-middlebury-flow"},
        {"noext", "application/octet-stream"},
        {".bashrc", "application/octet-stream"},
        {"..png", "image/png"},
        {"a.tar.gz", "application/octet-stream"},
        {"a.", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(content_type_for(name), type) << name;
}

class Collect : public ::testing::Test {
protected:
    Collect() { fs::create_directories(ws_); }
    core::Result<std::vector<CollectedArtifact>> collect(const json::Value& output) {
        return parse_artifacts(output, ws_);
    }

    Sandbox box_;
    fs::path ws_ = box_.workspace("t");
};

// A file item without other members: its file name, kind "file", the type by extension, its size,
// and no label, sha256 or metadata.
TEST_F(Collect, PlainFileItem) {
    write_file(ws_ / "out" / "result.PNG", "12345");
    auto got = collect(output_with_items(R"({"path": )" + jstr(ws_ / "out/result.PNG") + "}"));
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(json::to_text((*got)[0].artifact),
              R"({"name":"result.PNG","kind":"file","content_type":"image/png","bytes":5})");
    EXPECT_EQ((*got)[0].path, fs::canonical(ws_ / "out/result.PNG"));
}

// Item members are copied: name (any string), kind, label, sha256 unverified; "content_type"
// wins over "contentType", and one that is not a string falls back to the extension.
TEST_F(Collect, ItemMembers) {
    write_file(ws_ / "x.glb", "g");
    auto p = jstr(ws_ / "x.glb");
    auto got = collect(output_with_items(R"({"path": )" + p +
                                         R"(, "content_type": 5, "contentType": "text/plain"},
           {"path": )" + p + R"(, "contentType": "text/plain", "name": "", "kind": "",
            "label": "L", "sha256": "abc"},
           {"path": )" + p + R"(, "content_type": "a/b", "contentType": "c/d", "kind": 3})"));
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ(json::to_text((*got)[0].artifact),
              R"({"name":"x.glb","kind":"file","content_type":"model/gltf-binary","bytes":1})");
    EXPECT_EQ(json::to_text((*got)[1].artifact),
              R"({"name":"","kind":"","label":"L","content_type":"text/plain","bytes":1,)"
              R"("sha256":"abc"})");
    EXPECT_EQ((*got)[2].artifact.content_type, "a/b");
    EXPECT_EQ((*got)[2].artifact.kind, "file");
}

// A folder item gives its files sorted by path, named by the label (else name, else "artifact"),
// "-" and the mapped relative path, with the folder and relative path as metadata.
TEST_F(Collect, FolderItem) {
    auto dir = ws_ / "frames";
    write_file(dir / "deep" / "a.json", "{}");
    write_file(dir / "b.png", "b");
    fs::create_directories(dir / "empty");
    auto got = collect(output_with_items(R"({"path": )" + jstr(dir) +
                                         R"(, "label": "frames", "name": "x"},
        {"path": )" + jstr(dir) + R"(, "label": null, "name": "x"},
        {"path": )" + jstr(dir) + R"(, "name": "x"})"));
    ASSERT_TRUE(got.ok()) << got.error().message();
    std::vector<std::string> names;
    for (const auto& c : *got)
        names.push_back(c.artifact.name);
    EXPECT_THAT(names,
                ::testing::ElementsAre("frames-b.png", "frames-deep_a.json", "artifact-b.png",
                                       "artifact-deep_a.json", "x-b.png", "x-deep_a.json"));
    EXPECT_EQ(json::to_text(*(*got)[1].artifact.metadata),
              R"({"relative_path":"deep/a.json","source_directory":)" + jstr(dir) + "}");
    EXPECT_EQ((*got)[1].artifact.content_type, "application/json");
    EXPECT_EQ((*got)[0].artifact.label, "frames");
}

// Items without a usable path are passed over; an output without the items array declares none.
TEST_F(Collect, UnusableItemsArePassedOver) {
    write_file(ws_ / "a.txt", "a");
    auto got = collect(output_with_items(R"({"name": "no path"}, {"path": 5}, {"path": "  "},
        {"path": )" + jstr(ws_ / "missing") +
                                         R"(}, 7, {"path": )" + jstr(ws_ / "a.txt") + "}"));
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].artifact.name, "a.txt");
    for (const char* text : {"[1]", R"({"artifacts": []})", R"({"artifacts": {"items": {}}})"}) {
        auto none = collect(parse(text));
        ASSERT_TRUE(none.ok());
        EXPECT_THAT(*none, IsEmpty()) << text;
    }
}

// A relative path is taken against the node's working folder, not the workspace.
TEST_F(Collect, RelativePathFollowsTheWorkingFolder) {
    write_file(ws_ / "sub" / "r.md", "r");
    auto before = fs::current_path();
    fs::current_path(ws_);
    auto inside = collect(output_with_items(R"({"path": "sub/r.md"})"));
    fs::current_path(before);
    ASSERT_TRUE(inside.ok()) << inside.error().message();
    ASSERT_EQ(inside->size(), 1u);
    EXPECT_EQ((*inside)[0].artifact.name, "r.md");
}

// A declared path, or a link met on the way, that leads outside the workspace is refused: the
// collection fails instead of uploading a file from elsewhere.
TEST_F(Collect, PathsOutsideTheWorkspaceAreRefused) {
    auto secret = box_.root() / "secret.txt";
    write_file(secret, "private");
    write_file(ws_ / "ok.txt", "ok");
    fs::create_directories(ws_ / "dir");
    fs::create_symlink(secret, ws_ / "dir" / "leak.txt");
    fs::create_symlink(secret, ws_ / "leak.txt");
    fs::create_symlink(box_.root(), ws_ / "up");
    const std::string items[] = {
        R"({"path": )" + jstr(secret) + "}",
        R"({"path": )" + jstr(ws_ / ".." / ".." / ".." / ".." / "secret.txt") + "}",
        R"({"path": )" + jstr(ws_ / "leak.txt") + "}",
        R"({"path": )" + jstr(ws_ / "dir") + "}",
        R"({"path": )" + jstr(ws_ / "up") + "}",
        R"({"path": )" + jstr(ws_ / "up" / "secret.txt") + "}",
    };
    for (const auto& item : items) {
        auto got = collect(output_with_items(R"({"path": )" + jstr(ws_ / "ok.txt") + "}, " + item));
        ASSERT_FALSE(got.ok()) << item;
        EXPECT_THAT(got.error().message(), HasSubstr("leads outside the tool workspace")) << item;
    }
}

// Links that stay inside are followed, and a link back to a folder being walked is not walked
// again.
TEST_F(Collect, InsideLinksAndCycles) {
    write_file(ws_ / "d" / "f.txt", "f");
    fs::create_symlink(ws_ / "d", ws_ / "d" / "again");
    fs::create_symlink(ws_ / "d" / "f.txt", ws_ / "alias.txt");
    auto got = collect(output_with_items(R"({"path": )" + jstr(ws_ / "d") + R"(, "name": "n"},
        {"path": )" + jstr(ws_ / "alias.txt") +
                                         "}"));
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].artifact.name, "n-f.txt");
    EXPECT_EQ((*got)[1].artifact.name, "alias.txt");
    EXPECT_EQ((*got)[1].path, fs::canonical(ws_ / "d" / "f.txt"));
}

class Upload : public ::testing::Test {
protected:
    Upload() {
        write_file(file_, "artifact bytes");
        collected_.path = file_;
        collected_.artifact.name = "a b/c";
        collected_.artifact.kind = "file";
        collected_.artifact.content_type = "image/png";
    }
    core::Status upload(const std::string& base) {
        return node::testing::run_task(ioc_, upload_artifact(collected_, base, rt::Timings{}));
    }

    Sandbox box_;
    fs::path file_ = box_.root() / "a.png";
    CollectedArtifact collected_;
    boost::asio::io_context ioc_;
    FakeHttpServer server_{ioc_};
};

// The file is posted to the base URL without its trailing slashes, "/" and the encoded name, with
// its type and length and no authorization; the answer's url completes the record.
TEST_F(Upload, PostsTheFileAndTakesTheUrl) {
    server_.push(FakeReply::ok(R"({"url": "https://cdn/x", "media_url": "https://m/x"})"));
    auto status = upload(server_.url("/up/tool-1//"));
    ASSERT_TRUE(status.ok()) << status.error().message();
    ASSERT_EQ(server_.requests().size(), 1u);
    const auto& r = server_.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/up/tool-1/a%20b%2Fc");
    EXPECT_EQ(r.header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(r.header("Content-Length").value_or(""), "14");
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(r.body, "artifact bytes");
    EXPECT_EQ(collected_.artifact.url, "https://cdn/x");
}

// An empty url gives the media URL, an empty object a present, empty url.
TEST_F(Upload, AnswerForms) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"url": "", "media_url": "https://m/x"})", "https://m/x"},
        {R"({"other": 1})", ""},
    };
    for (const auto& [body, url] : cases) {
        server_.push(FakeReply::ok(body));
        auto status = upload(server_.url("/up"));
        ASSERT_TRUE(status.ok()) << status.error().message();
        EXPECT_EQ(collected_.artifact.url, url) << body;
    }
}

// A status outside 200-299, an unreadable answer and a missing file fail with their texts.
TEST_F(Upload, FailureTexts) {
    server_.push(FakeReply::with_status(500));
    auto status = upload(server_.url("/up"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "tool artifact upload failed: 500 Internal Server Error");

    for (const char* body :
         {"not json", R"({"url": null})", R"({"url": "a", "url": "b"})", "[1,2,3]"}) {
        server_.push(FakeReply::ok(body));
        auto bad = upload(server_.url("/up"));
        ASSERT_FALSE(bad.ok()) << body;
        EXPECT_THAT(bad.error().message(), HasSubstr("error decoding response body")) << body;
    }

    // The status decides before the body is read: a refusal whose body breaks off is still the
    // refusal.
    auto cut = FakeReply::cut_body("partial", 1000);
    cut.status = 413;
    server_.push(cut);
    auto refused = upload(server_.url("/up"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "tool artifact upload failed: 413 Payload Too Large");

    fs::remove(file_);
    std::size_t before = server_.requests().size();
    auto missing = upload(server_.url("/up"));
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().message(), HasSubstr("No such file or directory"));
    EXPECT_EQ(server_.requests().size(), before);
}

// A content type from the plug-in with a control character fails the upload before anything is
// sent, so the plug-in cannot forge header fields of the upload request.
TEST_F(Upload, ControlCharactersInTheContentTypeFailTheUpload) {
    for (const char* type : {"image/png\r\nX-Forged: 1", "text/plain\n", "a\x01"}) {
        collected_.artifact.content_type = type;
        auto status = upload(server_.url("/up"));
        ASSERT_FALSE(status.ok()) << type;
        EXPECT_THAT(status.error().message(), HasSubstr("Content-Type"));
    }
    EXPECT_THAT(server_.requests(), IsEmpty());
}

// The file checked is the file sent: a name swapped for a link to another file after the check
// (here while the upload's TLS handshake is still under way) does not change the body.
TEST_F(Upload, FileSwappedAfterTheCheckIsNotSent) {
    const fakes::TestCa ca = fakes::TestCa::make();
    FakeHttpServer tls_server(ioc_, ca.issue({"127.0.0.1"}));
    fs::path secret = box_.root() / "secret.txt";
    write_file(secret, "someone's secret");
    tls_server.on_connection([&] {
        fs::remove(file_);
        fs::create_symlink(secret, file_);
    });
    tls_server.push(FakeReply::ok(R"({"url": "https://cdn/x"})"));
    auto status = node::testing::run_task(
        ioc_, upload_artifact(collected_, tls_server.url("/up"), rt::Timings{}, ca.cert_pem()));
    ASSERT_TRUE(status.ok()) << status.error().message();
    ASSERT_EQ(tls_server.requests().size(), 1u);
    EXPECT_EQ(tls_server.requests()[0].body, "artifact bytes");
    EXPECT_TRUE(fs::is_symlink(file_));
}

}  // namespace
}  // namespace node::plugins
