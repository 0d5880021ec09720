#include "plugins/tool_run.hpp"

#include "fakes/fake_http_server.hpp"
#include "fakes/test_ca.hpp"
#include "plugins/sandbox.hpp"
#include "support/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace node::plugins {
namespace {

namespace fs = std::filesystem;

using fakes::FakeHttpServer;
using fakes::FakeReply;
using node::testing::read_file;
using node::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Sandbox;

json::Value parse(const std::string& text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

std::string jstr(const std::string& s) {
    return json::to_text(json::Value(s));
}

class ToolRun : public ::testing::Test {
protected:
    ToolRun() { box_.install("bin-a", "quor-up"); }

    // The run rule of quor-up; `steps` is the JSON text of its "do" list.
    void plugin_does(const std::string& steps) {
        box_.fakes().set_scenario(R"({"quor-up": [{"when": ["run"], "do": )" + steps + "}]}");
    }
    // Steps that write one artifact file in the output folder and print an output naming it.
    std::string artifact_steps(const std::string& tool_id, const std::string& extra = "") {
        auto file = box_.workspace(tool_id) / "out" / "result.png";
        return R"([{"write": {"after": "--output-dir", "join": "out/result.png", "text": "PNG"}},
                   {"stdout": )" +
               jstr(R"({"artifacts": {"items": [{"path": )" + jstr(file.string()) +
                    R"(, "label": "L"}]})" + extra + "}") +
               "}]";
    }

    static protocol::ToolRequest request(std::string plugin = "quor-up") {
        protocol::ToolRequest r;
        r.plugin = std::move(plugin);
        r.command = "run";
        return r;
    }

    core::Result<ToolRunOutput> run(protocol::ToolRequest r, const std::string& tool_id) {
        auto options = box_.options();
        options.extra_ca_pem = ca_.cert_pem();
        return node::testing::run_task(
            ioc_,
            run_tool(std::move(r), tool_id, uploads_.url("/tools/" + tool_id + "/"), options));
    }

    Sandbox box_;
    boost::asio::io_context ioc_;
    fakes::TestCa ca_ = fakes::TestCa::make();
    FakeHttpServer assets_{ioc_, ca_.issue({"127.0.0.1"})};
    FakeHttpServer uploads_{ioc_};
};

// A whole run: the inputs are downloaded and their references rewritten (not in options),
// "request.json" points the assets at the downloads, the plug-in gets its seven arguments, and
// the declared artifact is uploaded and reported with the output and its summary.
TEST_F(ToolRun, EndToEnd) {
    assets_.push(FakeReply::ok("image"));
    assets_.push(FakeReply::ok("text"));
    uploads_.push(FakeReply::ok(R"({"url": "https://cdn/result"})"));
    plugin_does(artifact_steps("tool-1", R"(, "tool": {"v": 1})"));

    auto r = request();
    r.inputs = parse(R"({"image": {"$asset": 0}, "pair": {"$assetDirectory": [1, 0]},
                         "keep": {"$asset": 0, "x": 1}})");
    r.options = parse(R"({"o": {"$asset": 0}})");
    protocol::ToolInputAsset a;
    a.name = "photo one.png";
    a.url = assets_.url("/a.png?sig=s");
    a.content_type = "image/png";
    a.metadata = parse(R"({"k": 1})");
    protocol::ToolInputAsset b;
    b.url = assets_.url("/dir/b.txt?sig=t");
    r.assets = {a, b};

    auto out = run(r, "tool-1");
    ASSERT_TRUE(out.ok()) << out.error().message();

    auto ws = box_.workspace("tool-1");
    auto first = ws / "inputs" / "001-photo_one.png";
    auto second = ws / "inputs" / "002-b.txt";
    auto group = ws / "input-groups" / "group-1-0";
    EXPECT_EQ(read_file(first), "image");
    EXPECT_EQ(read_file(group / "002-b.txt"), "text");

    auto written = parse(read_file(ws / "request.json"));
    EXPECT_EQ(*written.find("inputs"),
              parse(R"({"image": )" + jstr(first.string()) + R"(, "pair": )" +
                    jstr(group.string()) + R"(, "keep": {"$asset": 0, "x": 1}})"));
    EXPECT_EQ(*written.find("options"), r.options);
    EXPECT_EQ(written.find("assets")->array()[0],
              parse(R"({"name": "photo one.png", "url": null, "path": )" + jstr(first.string()) +
                    R"(, "content_type": "image/png", "metadata": {"k": 1}})"));
    EXPECT_EQ(*written.find("assets")->array()[1].find("path"), json::Value(second.string()));

    EXPECT_THAT(
        box_.fakes().calls(),
        ElementsAre(ElementsAre("quor-up", "run", "--request-json", (ws / "request.json").string(),
                                "--output-dir", ws.string(), "--run-id", "tool-1")));

    ASSERT_EQ(uploads_.requests().size(), 1u);
    EXPECT_EQ(uploads_.requests()[0].target, "/tools/tool-1/result.png");
    EXPECT_EQ(uploads_.requests()[0].body, "PNG");
    ASSERT_EQ(out->artifacts.size(), 1u);
    EXPECT_EQ(json::to_text(out->artifacts[0]),
              R"({"name":"result.png","kind":"file","label":"L","content_type":"image/png",)"
              R"("url":"https://cdn/result","bytes":3})");
    EXPECT_EQ(out->output.find("tool")->find("v")->as_u64(), 1u);
    EXPECT_EQ(out->summary, parse(R"({"tool": {"v": 1}})"));
}

// Without assets and with null inputs, "request.json" still has every member and "inputs" is
// created.
TEST_F(ToolRun, RequestFileWithoutAssets) {
    uploads_.push(FakeReply::ok("{}"));
    plugin_does(artifact_steps("bare"));
    auto out = run(request(), "bare");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(read_file(box_.workspace("bare") / "request.json"),
              "{\n  \"plugin\": \"quor-up\",\n  \"command\": \"run\",\n  \"inputs\": null,\n"
              "  \"options\": null,\n  \"assets\": []\n}");
    EXPECT_TRUE(fs::is_directory(box_.workspace("bare") / "inputs"));
    EXPECT_EQ(out->summary, std::nullopt);
}

// When standard output is not one JSON value the output comes from "run.json".
TEST_F(ToolRun, FallbackToRunJson) {
    uploads_.push(FakeReply::ok("{}"));
    auto file = box_.workspace("fb") / "a.csv";
    std::string run_json =
        R"({"artifacts": {"items": [{"path": )" + jstr(file.string()) + R"(}]}, "tool": null})";
    plugin_does(R"([{"write": {"after": "--output-dir", "join": "a.csv", "text": "1,2"}},
        {"write": {"after": "--output-dir", "join": "run.json", "text": )" +
                jstr(run_json) + R"(}}, {"stdout": "step 1/2\n{\"artifacts\": {}}"}])");
    auto out = run(request(), "fb");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->output, parse(run_json));
    EXPECT_EQ(out->summary, parse(R"({"tool": null})"));
    ASSERT_EQ(out->artifacts.size(), 1u);
    EXPECT_EQ(out->artifacts[0].content_type, "text/csv");
}

// Each way a run can fail ends it with its own text.
TEST_F(ToolRun, FailureTexts) {
    struct Case {
        std::string steps;
        std::string error;  // the exact text; with a leading "~" a part of it
    };
    auto ws = box_.workspace("f");
    auto outside = box_.root() / "outside.png";
    write_file(outside, "x");
    const Case cases[] = {
        {R"([{"stderr": "  bad input\n"}, {"stdout": "ignored"}, {"exit": 2}])",
         "plugin quor-up run failed: bad input"},
        {R"([{"stdout": " oops\n"}, {"exit": 1}])", "plugin quor-up run failed: oops"},
        {R"([{"exit": 3}])", "plugin quor-up run failed: "},
        {R"([{"signal": 9}])", "plugin quor-up run failed: "},
        {R"([{"stdout": "not json"}])",
         "cannot read " + (ws / "run.json").string() + ": No such file or directory"},
        {R"([{"write": {"after": "--output-dir", "join": "run.json", "text": "{nope"}}])",
         json::parse_value("{nope").error().message()},
        {R"([{"stdout": "{\"artifacts\": {\"items\": []}}"}])",
         "plugin completed without uploadable artifacts"},
        {R"([{"write": {"after": "--output-dir", "join": "run.json",
                        "text": "{\"artifacts\": {\"items\": []}}"}}])",
         "plugin completed without uploadable artifacts"},
        {R"([{"stdout": "[1, 2]"}])", "plugin completed without uploadable artifacts"},
        {R"([{"stdout": )" +
             jstr(R"({"artifacts": {"items": [{"path": )" + jstr(outside.string()) + "}]}}") + "}]",
         "~leads outside the tool workspace"},
    };
    for (const auto& c : cases) {
        plugin_does(c.steps);
        auto out = run(request(), "f");
        ASSERT_FALSE(out.ok()) << c.steps;
        if (c.error.starts_with("~")) {
            EXPECT_THAT(out.error().message(), HasSubstr(c.error.substr(1))) << c.steps;
        } else {
            EXPECT_EQ(out.error().message(), c.error) << c.steps;
        }
    }
    EXPECT_THAT(uploads_.requests(), IsEmpty());
}

// A failing download or upload ends the run with the transfer's text; the plug-in does not run
// when an input cannot be fetched.
TEST_F(ToolRun, TransferFailures) {
    assets_.push(FakeReply::with_status(404));
    auto r = request();
    protocol::ToolInputAsset a;
    a.url = assets_.url("/missing.png");
    r.assets = {a};
    plugin_does(artifact_steps("tx"));
    auto failed = run(r, "tx");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "tool input asset 0 download failed: 404 Not Found");
    EXPECT_THAT(box_.fakes().calls(), IsEmpty());

    uploads_.push(FakeReply::with_status(500));
    auto upload_failed = run(request(), "tx");
    ASSERT_FALSE(upload_failed.ok());
    EXPECT_EQ(upload_failed.error().message(),
              "tool artifact upload failed: 500 Internal Server Error");
}

// The override variable names the program to start; an executable that cannot be started fails
// with the operating system's text.
TEST_F(ToolRun, OverrideAndStartFailure) {
    auto real = box_.install("elsewhere", "renamed-tool");
    box_.variables()["QUOR_OTHER_BIN"] = " " + real.string() + " ";
    box_.fakes().set_scenario(R"({"renamed-tool": [{"when": ["run"], "do": )" +
                              artifact_steps("ov") + "}]}");
    uploads_.push(FakeReply::ok("{}"));
    auto out = run(request("quor-other"), "ov");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(box_.fakes().calls().at(0).at(0), "renamed-tool");

    write_file(box_.folder("elsewhere") / "not-executable", "#!/bin/sh\n");
    ::chmod((box_.folder("elsewhere") / "not-executable").c_str(), 0644);
    box_.variables()["QUOR_OTHER_BIN"] = (box_.folder("elsewhere") / "not-executable").string();
    auto refused = run(request("quor-other"), "ov");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), HasSubstr("Permission denied"));
}

// The relay names the plug-in, so only a discovered or overridden "quor-" name without "/" is
// started: any other name fails before a workspace exists, and a name is never handed to a PATH
// search, even when a program of that name lies on the PATH the plug-in children see.
TEST_F(ToolRun, OnlyPluginNamesRunOnlyKnownPrograms) {
    box_.variables()["SH_BIN"] = "/bin/sh";
    box_.variables()["QUOR_____BIN_SH_BIN"] = "/bin/sh";
    auto hidden = box_.install("child-path-only", "quor-hidden");
    box_.fakes().set_scenario(R"({"*": [{"when": [], "do": []}]})");
    auto options = box_.options();
    options.child_env.emplace_back("PATH", hidden.parent_path().string());

    const std::pair<std::string, std::string> cases[] = {
        {"sh",
         "plugin sh is not a tool plug-in name: it must begin with \"quor-\" and contain "
         "no \"/\""},
        {"/bin/sh", "~is not a tool plug-in name"},
        {"quor-../../bin/sh", "~is not a tool plug-in name"},
        {"quor-hidden",
         "plugin quor-hidden is not installed: no executable of that name was "
         "found and QUOR_HIDDEN_BIN is not set"},
    };
    for (const auto& [name, error] : cases) {
        auto out = node::testing::run_task(
            ioc_, run_tool(request(name), "n", uploads_.url("/u"), options));
        ASSERT_FALSE(out.ok()) << name;
        if (error.starts_with("~")) {
            EXPECT_THAT(out.error().message(), HasSubstr(error.substr(1))) << name;
        } else {
            EXPECT_EQ(out.error().message(), error);
        }
    }
    EXPECT_THAT(box_.fakes().calls(), IsEmpty());
    EXPECT_FALSE(fs::exists(box_.temp_dir() / "quor-vane-node"));
}

// A run starts in an emptied workspace: a "run.json", an output file or an input left by an
// earlier run with the same tool id is never taken for this run's.
TEST_F(ToolRun, WorkspaceIsEmptiedWhenARunStarts) {
    auto ws = box_.workspace("same");
    auto old_file = ws / "old.png";
    std::string run_json =
        R"({"artifacts": {"items": [{"path": )" + jstr(old_file.string()) + "}]}}";
    assets_.push(FakeReply::ok("input"));
    uploads_.push(FakeReply::ok("{}"));
    plugin_does(R"([{"write": {"after": "--output-dir", "join": "old.png", "text": "old"}},
        {"write": {"after": "--output-dir", "join": "run.json", "text": )" +
                jstr(run_json) + "}}]");
    auto first_request = request();
    protocol::ToolInputAsset a;
    a.url = assets_.url("/in.bin");
    first_request.assets = {a};
    auto first = run(first_request, "same");
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(fs::exists(ws / "run.json"));

    plugin_does(R"([{"stdout": "done, no JSON here"}])");
    auto second = run(request(), "same");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(),
              "cannot read " + (ws / "run.json").string() + ": No such file or directory");
    EXPECT_EQ(uploads_.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(ws / "inputs"), {}), IsEmpty());
}

// A tool id that is no single folder name is refused before any folder is made.
TEST_F(ToolRun, ToolIdMustBeOneFolderName) {
    plugin_does(artifact_steps("x"));
    for (const char* id : {"", ".", "..", "../x", "/tmp/x", "a/b"}) {
        auto out = run(request(), id);
        ASSERT_FALSE(out.ok()) << id;
        EXPECT_THAT(out.error().message(), HasSubstr("invalid tool id")) << id;
    }
    EXPECT_FALSE(fs::exists(box_.temp_dir() / "quor-vane-node"));
    EXPECT_THAT(box_.fakes().calls(), IsEmpty());
}

// A command that begins with "-" would reach the plug-in as an option ahead of the node's own; it
// is refused before any folder is made or the plug-in runs.
TEST_F(ToolRun, CommandMayNotBeginWithADash) {
    plugin_does(artifact_steps("d"));
    for (const std::string command : {"-", "--help", "--output-dir=/tmp/elsewhere", "-run"}) {
        auto r = request();
        r.command = command;
        auto out = run(r, "d");
        ASSERT_FALSE(out.ok()) << command;
        EXPECT_EQ(out.error().message(),
                  "invalid plugin command \"" + command + "\": it must not begin with \"-\"");
    }
    EXPECT_FALSE(fs::exists(box_.temp_dir() / "quor-vane-node"));
    EXPECT_THAT(box_.fakes().calls(), IsEmpty());
}

// The shared work folder under the temporary folder must be the user's own real folder: a link
// planted there is not followed.
TEST_F(ToolRun, PlantedWorkFolderLinkIsRefused) {
    auto elsewhere = box_.folder("planted");
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, box_.temp_dir() / "quor-vane-node");
    plugin_does(artifact_steps("p"));
    auto out = run(request(), "p");
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(out.error().message(), HasSubstr("refusing to use the work folder"));
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(elsewhere), {}), IsEmpty());

    // What the link leads to is never emptied, even where it looks like this tool's workspace.
    fs::create_directories(elsewhere / "tools" / "p");
    write_file(elsewhere / "tools" / "p" / "keep.txt", "someone else's file");
    auto again = run(request(), "p");
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(fs::exists(elsewhere / "tools" / "p" / "keep.txt"));
}

// The summary is {"tool": value} exactly when the output is an object with "tool".
TEST(ToolSummary, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"tool": null, "a": 1})", R"({"tool":null})"},
        {R"({"tool": {"x": [1]}})", R"({"tool":{"x":[1]}})"},
        {R"({"a": 1})", std::nullopt},
        {R"([{"tool": 1}])", std::nullopt},
        {R"("tool")", std::nullopt},
    };
    for (const auto& [output, summary] : cases) {
        auto got = tool_summary(parse(output));
        if (summary) {
            ASSERT_TRUE(got.has_value()) << output;
            EXPECT_EQ(json::to_text(*got), *summary);
        } else {
            EXPECT_FALSE(got.has_value()) << output;
        }
    }
}

}  // namespace
}  // namespace node::plugins
