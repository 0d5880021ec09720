#include "graph/detail/artifacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/json_reader.hpp"
#include "graph/detail/errc.hpp"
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
        bundle_ = scratch_.path() / "job" / "bundle";
        fs::create_directories(run_);
        fs::create_directories(bundle_);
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
    core::Result<CollectedArtifacts> collect_all(const json::Value& manifest) {
        return run(collect_artifacts(pool_, manifest, JobFolders{run_, bundle_}));
    }
    core::Result<std::vector<protocol::GraphRunArtifact>> collect(const json::Value& manifest) {
        auto collected = collect_all(manifest);
        if (!collected)
            return std::move(collected).error();
        return std::move(collected->records);
    }
    // Normalization then collection, as a run does them.
    core::Result<std::vector<protocol::GraphRunArtifact>> both(json::Value manifest) {
        auto st = normalize(manifest);
        if (!st)
            return std::move(st).error();
        return collect(manifest);
    }

    fs::path run_;
    fs::path bundle_;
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

// The fixed files keep their fixed names as paths whatever the worker left under them. A link is
// followed while its target lies in the run or the bundle folder, and the upload reads that
// target; any other link is left out with one log line that names the file and tells why.
TEST_F(ArtifactsTest, FixedFilesThatAreLinks) {
    struct Expected {
        std::string name;
        std::string path;
        std::string content;  // of the file the upload reads
    };
    struct Case {
        std::string what;
        std::function<void(const fs::path& run, const fs::path& bundle, const fs::path& outside)>
            lay;
        std::vector<Expected> records;
        std::vector<std::string> left_out;
    };
    const std::vector<Case> cases = {
        {"a link inside the run folder to a regular file",
         [](auto& run, auto&, auto&) {
             write_file(run / "reports" / "actions-1.json", "[1]");
             fs::create_symlink("reports/actions-1.json", run / "actions.json");
         },
         {{"_report-actions", "actions.json", "[1]"}},
         {}},
        {"the manifests linked into the bundle folder",
         [](auto& run, auto& bundle, auto&) {
             for (const char* name : {"graph.json", "inputs.json", "job.json", "assets.json"}) {
                 write_file(bundle / name, std::string("{\"") + name + "\":1}");
                 fs::create_symlink(fs::path("..") / "bundle" / name, run / name);
             }
         },
         {{"_manifest-graph", "graph.json", "{\"graph.json\":1}"},
          {"_manifest-inputs", "inputs.json", "{\"inputs.json\":1}"},
          {"_manifest-job", "job.json", "{\"job.json\":1}"},
          {"_manifest-assets", "assets.json", "{\"assets.json\":1}"}},
         {}},
        {"a link to a file outside the job's folders",
         [](auto& run, auto&, auto& outside) {
             write_file(outside / "secret.json", "{\"secret\":1}");
             fs::create_symlink(outside / "secret.json", run / "graph.json");
         },
         {},
         {"graph run left out graph.json: its link leads outside the job's folders"}},
        {"a link into the bundle folder that leads on outside",
         [](auto& run, auto& bundle, auto& outside) {
             write_file(outside / "secret.json", "{\"secret\":1}");
             fs::create_symlink(outside / "secret.json", bundle / "job.json");
             fs::create_symlink("../bundle/job.json", run / "job.json");
         },
         {},
         {"graph run left out job.json: its link leads outside the job's folders"}},
        {"a dangling link",
         [](auto& run, auto&, auto&) { fs::create_symlink("gone.jsonl", run / "events.jsonl"); },
         {},
         {"graph run left out events.jsonl: its link cannot be followed: No such file or "
          "directory"}},
        {"a link to a folder",
         [](auto& run, auto&, auto&) {
             fs::create_directories(run / "reports");
             fs::create_symlink("reports", run / "actions.json");
         },
         {},
         {"graph run left out actions.json: its link leads to something that is not a regular "
          "file"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path job = scratch_.path() / ("links-" + std::to_string(n++));
        run_ = job / "run";
        bundle_ = job / "bundle";
        fs::create_directories(run_);
        fs::create_directories(bundle_);
        fs::create_directories(job / "outside");
        c.lay(run_, bundle_, job / "outside");

        auto r = collect_all(json::Object{});
        ASSERT_TRUE(r.ok()) << r.error().message();
        ASSERT_EQ(r->records.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const auto& record = r->records[i];
            EXPECT_EQ(record.name, c.records[i].name);
            EXPECT_EQ(record.path, c.records[i].path);
            EXPECT_EQ(record.sha256, sha(c.records[i].content));
            EXPECT_EQ(record.size_bytes, c.records[i].content.size());
            auto source = r->sources.find(record.path);
            ASSERT_NE(source, r->sources.end());
            EXPECT_EQ(node::testing::read_file(source->second), c.records[i].content);
        }
        EXPECT_EQ(r->left_out, c.left_out);
    }
}

// A fixed file that is no link is read under its own name; only links get a source of their own.
TEST_F(ArtifactsTest, PlainFixedFilesNeedNoSource) {
    write_file(run_ / "events.jsonl", "{}\n");
    fs::create_directories(run_ / "graph.json");
    auto r = collect_all(json::Object{});
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->records.size(), 1u);
    EXPECT_EQ(r->records[0].path, "events.jsonl");
    EXPECT_TRUE(r->sources.empty());
    EXPECT_EQ(r->left_out,
              std::vector<std::string>{"graph run left out graph.json: not a regular file"});
}

}  // namespace
}  // namespace node::graph
