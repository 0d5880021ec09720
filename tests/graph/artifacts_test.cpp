#include "graph/artifacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "graph/errc.hpp"
#include "graph_test_support.hpp"

namespace node::graph {
namespace {

using node::testing::write_file;
using testing::GraphTest;
using ::testing::HasSubstr;
using testing::sha;
namespace fs = std::filesystem;

class ArtifactsTest : public GraphTest {
protected:
    void SetUp() override {
        run_ = scratch_.path() / "job" / "run";
        fs::create_directories(run_);
    }

    // An artifact object declaring `content` at `path`.
    static json::Value declared(const std::string& path, const std::string& content,
                                const std::string& name = "out") {
        return json::Object{{"path", path},           {"size_bytes", content.size()},
                            {"sha256", sha(content)}, {"name", name},
                            {"kind", "image"},        {"content_type", "image/png"}};
    }

    core::Status normalize(json::Value& manifest) {
        return run(normalize_manifest_paths(pool_, manifest, run_));
    }
    core::Result<std::vector<protocol::GraphRunArtifact>> collect(const json::Value& manifest) {
        return run(collect_artifacts(pool_, manifest, run_));
    }
    // Normalization then collection, as a run does them.
    core::Result<std::vector<protocol::GraphRunArtifact>> both(json::Value manifest) {
        auto st = normalize(manifest);
        if (!st)
            return std::move(st).error();
        return collect(manifest);
    }

    fs::path run_;
};

// Declared paths are rewritten to their place inside the run folder ("." removed, absolute paths
// inside made relative); other members stay as they were.
TEST_F(ArtifactsTest, PathsAreRewrittenInPlace) {
    write_file(run_ / "sub" / "a.png", "A");
    write_file(run_ / "b.png", "B");
    json::Value manifest = json::Object{
        {"outputs",
         json::Array{declared("sub/./a.png", "A"), declared((run_ / "b.png").string(), "B", "b")}},
        {"nodes",
         json::Array{
             json::Object{{"id", "n1"}, {"artifacts", json::Array{declared("./b.png", "B", "nb")}}},
             json::Object{{"id", "n2"}}, "not a node"}},
        {"extra", json::Object{{"path", "./untouched"}}},
    };
    ASSERT_TRUE(normalize(manifest).ok());
    const auto& outputs = manifest.find("outputs")->array();
    EXPECT_EQ(outputs[0].find("path")->as_string(), "sub/a.png");
    EXPECT_EQ(outputs[1].find("path")->as_string(), "b.png");
    EXPECT_EQ(outputs[0].find("kind")->as_string(), "image");
    EXPECT_EQ(
        manifest.find("nodes")->array()[0].find("artifacts")->array()[0].find("path")->as_string(),
        "b.png");
    EXPECT_EQ(manifest.find("extra")->find("path")->as_string(), "./untouched");
}

// Paths that lead outside the run folder fail, links included; a missing file fails with the
// file-system error; an artifact without a text path fails.
TEST_F(ArtifactsTest, EscapesAreRefused) {
    write_file(run_.parent_path() / "bundle" / "job.json", "{}");
    write_file(scratch_.path() / "outside.txt", "x");
    fs::create_symlink(scratch_.path() / "outside.txt", run_ / "link.txt");
    struct Case {
        json::Value artifact;
        std::string error;
    };
    const Case cases[] = {
        {declared("../bundle/job.json", "{}"), "graph artifact escapes the run directory"},
        {declared((scratch_.path() / "outside.txt").string(), "x"),
         "graph artifact escapes the run directory"},
        {declared("link.txt", "x"), "graph artifact escapes the run directory"},
        {declared("absent.png", "x"), "No such file or directory"},
        {json::Object{{"path", 5}}, "graph artifact is missing its path"},
        {"just text", "graph artifact is missing its path"},
    };
    for (const auto& c : cases) {
        json::Value manifest = json::Object{{"outputs", json::Array{c.artifact}}};
        auto st = normalize(manifest);
        ASSERT_FALSE(st.ok()) << c.error;
        EXPECT_THAT(st.error().message(), HasSubstr(c.error));
    }
}

// Only a place outside the run folder fails with the escape kind, which callers tell apart from
// a file that cannot be resolved at all.
TEST_F(ArtifactsTest, AnEscapeIsToldApartByItsKind) {
    write_file(scratch_.path() / "outside.txt", "x");
    fs::create_symlink(scratch_.path() / "outside.txt", run_ / "link.txt");
    auto outside = run(confined_relative_path(pool_, run_, run_ / "link.txt"));
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().kind(), Errc::escapes_run_directory);
    EXPECT_EQ(outside.error().message(), "graph artifact escapes the run directory");

    auto absent = run(confined_relative_path(pool_, run_, run_ / "absent.txt"));
    ASSERT_FALSE(absent.ok());
    EXPECT_NE(absent.error().kind(), Errc::escapes_run_directory);
}

// Declared artifacts are measured and checked member by member; the node name replaces the
// artifact's own, which is still required.
TEST_F(ArtifactsTest, DeclarationsAreVerified) {
    write_file(run_ / "a.png", "AAAA");
    auto with = [&](const char* key, json::Value v) {
        json::Value a = declared("a.png", "AAAA");
        if (v.is_null()) {
            a.object().erase(key);
        } else {
            a.object()[key] = std::move(v);
        }
        return a;
    };
    struct Case {
        json::Value artifact;
        std::string error;
    };
    const Case cases[] = {
        {with("size_bytes", 4.0), "graph artifact is missing size_bytes"},
        {with("size_bytes", "4"), "graph artifact is missing size_bytes"},
        {with("size_bytes", -4), "graph artifact is missing size_bytes"},
        {with("size_bytes", 5), "graph artifact verification failed for a.png"},
        {with("sha256", nullptr), "graph artifact is missing sha256"},
        {with("sha256", core::sha256_hex("AAAA").substr(0, 10)),
         "graph artifact verification failed for a.png"},
        {with("name", ""), "graph artifact is missing name"},
        {with("kind", nullptr), "graph artifact is missing kind"},
        {with("content_type", 7), "graph artifact is missing content_type"},
    };
    for (const auto& c : cases) {
        auto r = both(json::Object{{"outputs", json::Array{c.artifact}}});
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().message(), c.error);
    }
    // An uppercase digest never matches, even for the right content.
    json::Value upper = declared("a.png", "AAAA");
    std::string digest = sha("AAAA");
    for (auto& ch : digest)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.object()["sha256"] = digest;
    EXPECT_EQ(both(json::Object{{"outputs", json::Array{upper}}}).error().message(),
              "graph artifact verification failed for a.png");
    // A node artifact without a name fails although the node gives it one.
    json::Value node = json::Object{{"artifacts", json::Array{with("name", nullptr)}}};
    EXPECT_EQ(both(json::Object{{"nodes", json::Array{node}}}).error().message(),
              "graph artifact is missing name");
}

// The list holds outputs, node artifacts node by node, then the fixed files that exist, in table
// order; node names carry the node id or "unknown".
TEST_F(ArtifactsTest, ListOrderAndNames) {
    write_file(run_ / "o.png", "O");
    write_file(run_ / "n.png", "N");
    write_file(run_ / "m.png", "M");
    write_file(run_ / "graph.json", "{\"g\":1}");
    write_file(run_ / "events.jsonl", "{}\n");
    json::Value manifest = json::Object{
        {"outputs", json::Array{declared("o.png", "O", "main")}},
        {"nodes",
         json::Array{
             json::Object{{"id", "n1"}, {"artifacts", json::Array{declared("n.png", "N", "x")}}},
             json::Object{{"id", 3}, {"artifacts", json::Array{declared("m.png", "M", "y")}}}}},
    };
    auto r = both(manifest);
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::vector<std::string> names;
    for (const auto& a : *r)
        names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"main", "_node-n1-x", "_node-unknown-y",
                                               "_report-events", "_manifest-graph"}));
    const auto& events = (*r)[3];
    EXPECT_EQ(events.path, "events.jsonl");
    EXPECT_EQ(events.kind, "graph.report");
    EXPECT_EQ(events.content_type, "application/x-ndjson");
    EXPECT_EQ(events.size_bytes, 3u);
    EXPECT_EQ(events.sha256, sha("{}\n"));
    EXPECT_EQ((*r)[4].content_type, "application/json");
    EXPECT_EQ((*r)[4].kind, "graph.manifest");
}

// Two artifacts with one name fail the run, also when a declared one takes a fixed name.
TEST_F(ArtifactsTest, DuplicateNamesFail) {
    write_file(run_ / "o.png", "O");
    write_file(run_ / "events.jsonl", "{}\n");
    auto r = both(json::Object{{"outputs", json::Array{declared("o.png", "O", "_report-events")}}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "graph run produced duplicate artifact names");
}

// A fixed report file that is a link leading outside the run folder is left out, so its target
// is never uploaded; a link to a file inside the run folder still counts.
TEST_F(ArtifactsTest, FixedFilesAreConfined) {
    write_file(scratch_.path() / "secret.json", "{\"secret\":1}");
    fs::create_symlink(scratch_.path() / "secret.json", run_ / "graph.json");
    write_file(run_ / "real-actions.json", "[]");
    fs::create_symlink(run_ / "real-actions.json", run_ / "actions.json");
    auto r = both(json::Object{});
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].name, "_report-actions");
    EXPECT_EQ((*r)[0].sha256, sha("[]"));
}

}  // namespace
}  // namespace node::graph
