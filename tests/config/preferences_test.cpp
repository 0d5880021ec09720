#include "config/preferences.hpp"

#include "core/json_reader.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace node::config {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

class PreferencesFile : public ::testing::Test {
protected:
    AppDirs dirs() const { return AppDirs::at(tmp_.path() / "com.quor.vane.node"); }
    fs::path file() const { return tmp_.path() / "com.quor.vane.node" / "node-config.json"; }
    void put(const std::string& text) {
        fs::create_directories(file().parent_path());
        write_file(file(), text);
    }

    TempFolder tmp_;
};

// The defaults: current schema, wss relay with path /agent, https companion origin, empty rest.
TEST(PreferencesTest, Defaults) {
    const NodePreferences d;
    EXPECT_EQ(d.schema, "quor.vane.node.config.v1");
    EXPECT_EQ(d.relayUrl.rfind("wss://", 0), 0u);
    EXPECT_TRUE(d.relayUrl.ends_with("/agent"));
    EXPECT_EQ(d.vistrelUrl.rfind("https://", 0), 0u);
    EXPECT_EQ(d.vistrelUrl.find('/', 8), std::string::npos);
    EXPECT_EQ(d.deviceName, "");
    EXPECT_TRUE(d.models.empty() && d.installedModels.empty());
    EXPECT_FALSE(d.launchAtLogin || d.resumeVistrelProjects);
}

// Normalising trims URLs before dropping trailing "/", trims the name, and sorts and dedups lists.
TEST(PreferencesTest, Normalize) {
    NodePreferences p;
    p.relayUrl = " wss://relay/agent/ ";
    p.vistrelUrl = "\u3000https://v.example///\t";
    p.deviceName = "  lab box \n";
    p.models = {" b ", "a", "", "b", "B", "   "};
    p.installedModels = {"\u00e9", "z", "z "};
    normalize(p);
    EXPECT_EQ(p.relayUrl, "wss://relay/agent");
    EXPECT_EQ(p.vistrelUrl, "https://v.example");
    EXPECT_EQ(p.deviceName, "lab box");
    EXPECT_EQ(p.models, (std::vector<std::string>{"B", "a", "b"}));
    // By UTF-8 bytes, so a non-ASCII letter sorts after every ASCII one.
    EXPECT_EQ(p.installedModels, (std::vector<std::string>{"z", "\u00e9"}));

    NodePreferences slashes;
    slashes.relayUrl = "///";
    normalize(slashes);
    EXPECT_EQ(slashes.relayUrl, "");
}

// Schemes are compared exactly against the text before the first "://".
TEST(PreferencesTest, ValidateUrl) {
    struct Case {
        const char* url;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{"wss://relay/agent", true},
                                           {"ws://127.0.0.1:9/agent", true},
                                           {"wss://", true},
                                           {"WSS://relay/agent", false},
                                           {"https://relay", false},
                                           {"relay/agent", false},
                                           {"", false},
                                           {"x wss://relay", false}}) {
        auto st = validate_url(c.url, {"ws", "wss"}, "Relay");
        EXPECT_EQ(st.ok(), c.ok) << c.url;
        if (!st.ok()) {
            EXPECT_EQ(st.error().message(), "Relay URL must use ws or wss") << c.url;
        }
    }
}

// The file and the reply list all eight keys in order; the file is indented without final newline.
TEST(PreferencesTest, WrittenForms) {
    NodePreferences p;
    p.relayUrl = "wss://r/agent";
    p.vistrelUrl = "https://v";
    p.deviceName = "box \"1\"";
    p.models = {"m1", "m2"};
    p.launchAtLogin = true;
    EXPECT_EQ(preferences_reply_text(p),
              R"({"schema":"quor.vane.node.config.v1","relayUrl":"wss://r/agent",)"
              R"("vistrelUrl":"https://v","deviceName":"box \"1\"","models":["m1","m2"],)"
              R"("installedModels":[],"launchAtLogin":true,"resumeVistrelProjects":false})");
    EXPECT_EQ(preferences_file_text(p),
              "{\n"
              "  \"schema\": \"quor.vane.node.config.v1\",\n"
              "  \"relayUrl\": \"wss://r/agent\",\n"
              "  \"vistrelUrl\": \"https://v\",\n"
              "  \"deviceName\": \"box \\\"1\\\"\",\n"
              "  \"models\": [\n"
              "    \"m1\",\n"
              "    \"m2\"\n"
              "  ],\n"
              "  \"installedModels\": [],\n"
              "  \"launchAtLogin\": true,\n"
              "  \"resumeVistrelProjects\": false\n"
              "}");
    auto back = read_preferences_text(preferences_file_text(p));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, p);
}

// A command argument may be an object or an array of members by position; other values fail.
TEST(PreferencesTest, ReadCommandArgument) {
    auto positional = read_preferences(*json::parse_value(R"(["x","wss://relay/agent"])"));
    ASSERT_TRUE(positional.ok()) << positional.error().message();
    NodePreferences expected;
    expected.schema = "x";
    expected.relayUrl = "wss://relay/agent";
    EXPECT_EQ(*positional, expected);

    auto empty = read_preferences(*json::parse_value("[]"));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, NodePreferences{});

    auto object = read_preferences(*json::parse_value(R"({"deviceName":"d","other":[1,{}]})"));
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->deviceName, "d");

    for (const char* bad :
         {R"("text")", "null", "7", R"(["a","b","c","d",[],[],false,false,1])",
          R"({"launchAtLogin":"yes"})", R"({"deviceName":null})", R"({"models":["a",1]})"}) {
        EXPECT_FALSE(read_preferences(*json::parse_value(bad)).ok()) << bad;
    }
}

// No folder or no file gives the defaults.
TEST_F(PreferencesFile, MissingGivesDefaults) {
    EXPECT_EQ(load_preferences(AppDirs::unknown()), NodePreferences{});
    EXPECT_EQ(load_preferences(dirs()), NodePreferences{});
    EXPECT_FALSE(fs::exists(file()));  // the defaults are never written back
}

// Files that are no usable record, or of another schema, silently give the defaults.
TEST_F(PreferencesFile, UnusableFilesGiveDefaults) {
    for (const char* text : {
             R"({"schema":"quor.vane.node.config.v2","deviceName":"x"})",
             R"({"schema":" quor.vane.node.config.v1","deviceName":"x"})",
             R"({"deviceName":"x","launchAtLogin":"true"})",
             R"({"deviceName":"x","deviceName":"y"})",
             R"({"deviceName":"x")",
             R"({"deviceName":"x"} trailing)",
             R"("just text")",
             "",
         }) {
        put(text);
        EXPECT_EQ(load_preferences(dirs()), NodePreferences{}) << text;
    }
}

// A usable file is normalised on loading but not rewritten; extra keys and a missing schema pass.
TEST_F(PreferencesFile, LoadNormalises) {
    const std::string text =
        R"({"deviceName":" box ","relayUrl":"wss://relay/agent///",)"
        R"("models":[" b ","a","","b","B"],"future":{"x":1},"resumeVistrelProjects":true})";
    put(text);
    const NodePreferences p = load_preferences(dirs());
    EXPECT_EQ(p.schema, "quor.vane.node.config.v1");
    EXPECT_EQ(p.deviceName, "box");
    EXPECT_EQ(p.relayUrl, "wss://relay/agent");
    EXPECT_EQ(p.models, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_TRUE(p.resumeVistrelProjects);
    EXPECT_EQ(p.vistrelUrl, default_vistrel_url());
    EXPECT_EQ(read_file(file()), text);
}

// Saving sets the schema, normalises, writes the indented file privately and returns the record.
TEST_F(PreferencesFile, SaveWritesNormalisedRecord) {
    put(R"({"deviceName":"old","future":1})");
    NodePreferences p;
    p.schema = "something else";
    p.relayUrl = " wss://relay/agent/ ";
    p.deviceName = " new ";
    p.installedModels = {"q", " p"};
    auto saved = save_preferences(dirs(), p);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->schema, "quor.vane.node.config.v1");
    EXPECT_EQ(saved->relayUrl, "wss://relay/agent");
    EXPECT_EQ(saved->installedModels, (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(read_file(file()), preferences_file_text(*saved));
    EXPECT_EQ(read_file(file()).find("future"), std::string::npos);
    EXPECT_EQ(load_preferences(dirs()), *saved);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(file().parent_path()), (std::vector<std::string>{"node-config.json"}));
}

// A refused save names the first bad URL (relay before companion) and leaves the file alone.
TEST_F(PreferencesFile, SaveRefusals) {
    put("{}");
    struct Case {
        const char* relay;
        const char* vistrel;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"WSS://relay/agent", "https://v", "Relay URL must use ws or wss"},
             {"///", "https://v", "Relay URL must use ws or wss"},
             {"wss://relay/agent", "ftp://x", "Vistrel URL must use http or https"},
             {"wss://relay/agent", "v.example", "Vistrel URL must use http or https"},
             {"http://relay", "ftp://x", "Relay URL must use ws or wss"},
         }) {
        NodePreferences p;
        p.relayUrl = c.relay;
        p.vistrelUrl = c.vistrel;
        auto saved = save_preferences(dirs(), p);
        ASSERT_FALSE(saved.ok()) << c.relay << " " << c.vistrel;
        EXPECT_EQ(saved.error().message(), c.message);
        EXPECT_EQ(read_file(file()), "{}");
    }
    NodePreferences p;
    auto no_folder = save_preferences(AppDirs::unknown(), p);
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().message(), "unknown path");
}

// A failed private write reports the operating system's text and leaves no temporary file.
TEST_F(PreferencesFile, SaveFailureReportsSystemText) {
    fs::create_directories(file() / "inside");  // the target is a folder: the rename fails
    auto saved = save_preferences(dirs(), NodePreferences{});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), "Is a directory");
    EXPECT_EQ(names_in(file().parent_path()), (std::vector<std::string>{"node-config.json"}));
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

}  // namespace
}  // namespace node::config
