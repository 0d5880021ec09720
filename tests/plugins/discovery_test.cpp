#include "plugins/discovery.hpp"

#include "plugins/sandbox.hpp"
#include "support/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <signal.h>
#include <sys/stat.h>

namespace node::plugins {
namespace {

namespace fs = std::filesystem;

using node::testing::read_file;
using node::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Sandbox;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<protocol::PluginCapability> discover(const PluginOptions& options) {
    boost::asio::io_context ioc;
    return node::testing::run_task(ioc, discover_plugins(options));
}

std::string manifest_rule(const std::string& manifest) {
    return R"({"when": ["manifest", "--json"], "do": [{"stdout": )" +
           json::to_text(json::Value(manifest)) + "}]}";
}

// The folders come in this order: PATH entries (empty ones kept), HOME's .local/bin and bin, then
// the system folders; with PATH and HOME unset only the system folders remain.
TEST(SearchFolders, OrderOfTheFolderList) {
    PluginOptions options;
    options.path_var = "/a::/b";
    options.home = "/h";
    options.system_folders = {"/s"};
    EXPECT_THAT(search_folders(options),
                ElementsAre("/a", "", "/b", "/h/.local/bin", "/h/bin", "/s"));

    PluginOptions bare;
    EXPECT_THAT(search_folders(bare), ElementsAre("/opt/homebrew/bin", "/usr/local/bin"));
}

// A candidate is a regular file (links followed) named "quor-..." that is not one of the node's
// own names or the node's own executable; the execute permission is not looked at.
TEST(ExecutableCandidates, NameAndFileRules) {
    Sandbox box;
    auto a = box.folder("bin-a");
    write_file(a / "quor-plain", "x");
    write_file(a / "quor-", "x");
    write_file(a / "quor-vane-node", "x");
    write_file(a / "quor.vane-node", "x");
    write_file(a / "other", "x");
    write_file(a / "quor-\xff", "x");
    fs::create_directories(a / "quor-folder");
    fs::create_symlink(a / "quor-plain", a / "quor-link");
    fs::create_symlink(a / "missing", a / "quor-dangling");
    fs::create_symlink(a / "quor-folder", a / "quor-folder-link");
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), a / "quor-self");
    ::chmod((a / "quor-plain").c_str(), 0644);

    EXPECT_THAT(names(executable_candidates(box.options())),
                ElementsAre("quor-", "quor-link", "quor-plain"));
}

// The first folder in list order wins a file name; the later file never shows, neither in the
// candidates nor when resolving the name.
TEST(ExecutableCandidates, FirstFolderWinsAcrossFolders) {
    Sandbox box;
    write_file(box.home() / "bin" / "quor-up", "home");
    write_file(box.system_folder() / "quor-up", "system");
    write_file(box.folder("bin-b") / "quor-up", "path");
    auto options = box.options({"bin-a"});
    auto candidates = executable_candidates(options);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(read_file(candidates[0]), "home");
    EXPECT_EQ(resolve_plugin_binary("quor-up", options), candidates[0]);

    auto with_path = box.options({"bin-b"});
    ASSERT_EQ(executable_candidates(with_path).size(), 1u);
    EXPECT_EQ(read_file(executable_candidates(with_path)[0]), "path");
}

// The override variable is the upper-case name with "_" for "-" and "_BIN"; its trimmed value
// wins, a blank value is ignored, and a name with neither override nor candidate resolves to none.
TEST(ResolvePluginBinary, OverrideThenCandidateThenNone) {
    Sandbox box;
    EXPECT_EQ(override_variable("quor-up"), "QUOR_UP_BIN");
    EXPECT_EQ(override_variable("quor-my-tool2"), "QUOR_MY_TOOL2_BIN");

    write_file(box.folder("bin-a") / "quor-up", "x");
    box.variables()["QUOR_UP_BIN"] = "  /opt/up/bin/tool  ";
    EXPECT_EQ(resolve_plugin_binary("quor-up", box.options()), fs::path("/opt/up/bin/tool"));

    box.variables()["QUOR_UP_BIN"] = " \t ";
    EXPECT_EQ(resolve_plugin_binary("quor-up", box.options()), box.folder("bin-a") / "quor-up");

    EXPECT_EQ(resolve_plugin_binary("quor-Up", box.options()), std::nullopt);
    EXPECT_EQ(resolve_plugin_binary("upscaler", box.options()), std::nullopt);
}

// Only names that begin with "quor-" and hold no "/" can name a plug-in.
TEST(CheckPluginName, PrefixAndNoSlash) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"quor-up", true},    {"quor-", true},    {"upscaler", false},
        {"sh", false},        {"/bin/sh", false}, {"quor-../sh", false},
        {"./quor-up", false}, {"QUOR-up", false}, {std::string("quor-a\0b", 8), false}};
    for (const auto& c : cases) {
        auto status = check_plugin_name(c.name);
        EXPECT_EQ(status.ok(), c.ok) << c.name;
        if (!status.ok()) {
            EXPECT_THAT(status.error().message(), ::testing::HasSubstr("quor-"));
        }
    }
}

// Each candidate is asked "manifest --json"; readable manifests with a non-blank name become
// capabilities in candidate order, everything else is left out without trace.
TEST(DiscoverPlugins, ManifestsToCapabilities) {
    Sandbox box;
    struct Plugin {
        std::string name;
        std::string rule;
    };
    const std::vector<Plugin> plugins = {
        {"quor-full", manifest_rule(R"({"name":"full","version":"1.2","description":"d",
            "executable":"/opt/x/bin/up","commands":[{"name":"run","extra":1},{"name":"probe"}],
            "capabilities":["image","video"],"other":true})")},
        {"quor-up", manifest_rule(R"(  {"name":" up "}  )")},
        {"quor-blank", manifest_rule(R"({"name":"  "})")},
        {"quor-status1", R"({"when": [], "do": [{"stdout": "{\"name\":\"s\"}"}, {"exit": 1}]})"},
        {"quor-logline", manifest_rule("starting\n{\"name\":\"l\"}")},
        {"quor-nullcmds", manifest_rule(R"({"name":"n","commands":null})")},
        {"quor-twice", manifest_rule(R"({"name":"a","name":"b"})")},
        {"quor-noname", manifest_rule(R"({"version":"1"})")},
        {"quor-signal", R"({"when": [], "do": [{"signal": 9}]})"},
        {"quor-nullver", manifest_rule(R"({"name":"v","version":null,"executable":null})")},
    };
    std::string scenario = "{";
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        if (i > 0)
            scenario += ",";
        scenario += json::to_text(json::Value(plugins[i].name)) + ": [" + plugins[i].rule + "]";
        // One folder each, so that the candidate order is the PATH order.
        folders.push_back("bin-" + std::to_string(i));
        box.install(folders.back(), plugins[i].name);
    }
    scenario += "}";
    box.fakes().set_scenario(scenario);
    // A file without execute permission is a candidate whose query cannot start.
    box.install("bin-noexec", "quor-noexec", true);
    ::chmod((box.folder("bin-noexec") / "quor-noexec").c_str(), 0644);
    folders.push_back("bin-noexec");

    auto found = discover(box.options(folders));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(json::to_text(found[0]),
              R"({"name":"full","version":"1.2","executable":"/opt/x/bin/up","description":"d",)"
              R"("commands":["run","probe"],"capabilities":["image","video"]})");
    EXPECT_EQ(json::to_text(found[1]),
              R"({"name":" up ","executable":"quor-up","commands":[],"capabilities":[]})");
    EXPECT_EQ(json::to_text(found[2]),
              R"({"name":"v","executable":"quor-nullver","commands":[],"capabilities":[]})");

    auto calls = box.fakes().calls();
    ASSERT_EQ(calls.size(), plugins.size());
    for (const auto& call : calls)
        EXPECT_THAT(call, ElementsAre(call[0], "manifest", "--json"));
}

// A manifest query still running at the limit is killed and reaped before discovery goes on: the
// hanging plug-in is left out and no process of it remains, not even a zombie.
TEST(DiscoverPlugins, HangingManifestQueryIsKilledAndReaped) {
    Sandbox box;
    auto pid_file = box.root() / "hang.pid";
    box.fakes().set_scenario(R"({"quor-hang": [{"when": [], "do": [{"pid_file": )" +
                             json::to_text(json::Value(pid_file.string())) +
                             R"(}, {"hang": true}]}],
        "quor-next": [)" + manifest_rule(R"({"name":"next"})") +
                             "]}");
    box.install("bin-a", "quor-hang");
    box.install("bin-b", "quor-next");
    auto options = box.options({"bin-a", "bin-b"});
    options.timings.plugin_manifest_query = std::chrono::milliseconds(500);

    auto found = discover(options);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "next");

    int pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << "the hanging plug-in never started";
    EXPECT_EQ(::kill(pid, 0), -1) << "the hanging manifest query is still there";
    EXPECT_EQ(errno, ESRCH);
}

// No candidates at all gives an empty list.
TEST(DiscoverPlugins, NothingInstalled) {
    Sandbox box;
    EXPECT_THAT(discover(box.options()), IsEmpty());
}

}  // namespace
}  // namespace node::plugins
