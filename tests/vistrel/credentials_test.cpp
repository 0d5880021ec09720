#include "vistrel/credentials.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/atomic_write.hpp"
#include "config/preferences.hpp"
#include "core/json.hpp"
#include "deviceauth/token_set.hpp"
#include "support/dead_pid.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "vistrel/detail/runtime_record.hpp"

namespace node::vistrel {
namespace {

namespace fs = std::filesystem;
using node::testing::read_file;
using node::testing::write_file;

LocalPairing pairing(std::string id, std::string project, std::string title,
                     std::string status = "enabled") {
    std::string credential = "secret-" + project;
    return LocalPairing{std::move(id),         std::move(project), std::move(title),
                        std::move(credential), std::move(status),  "https://vistrel.example.com"};
}

class CredentialFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }

    fs::path file() const { return folder_ / "vistrel-executor-credentials.json"; }
    void prefer(const std::string& name, std::vector<std::string> models,
                const std::string& url = "https://other.example.com") {
        config::NodePreferences prefs;
        prefs.deviceName = name;
        prefs.installedModels = std::move(models);
        prefs.vistrelUrl = url;
        ASSERT_TRUE(config::save_preferences(dirs_, prefs).ok());
    }
    ExecutorCredentials sample() const {
        ExecutorCredentials r;
        r.schema = "vistrel.executor.credentials.v1";
        r.base_url = "https://vistrel.example.com";
        r.device_id = "node-box-1";
        r.device_name = "Box";
        r.installed_models = {"m1"};
        r.pairings = {pairing("p1", "proj-1", "Alpha")};
        return r;
    }

    node::testing::TempFolder tmp_;
    fs::path folder_ = tmp_.path() / "com.quor.vane.node";
    config::AppDirs dirs_ = config::AppDirs::at(folder_);
};

// Without a file the default record comes from the preferences and the device identifier, and
// loading writes nothing but the identifier.
TEST_F(CredentialFileTest, MissingFileGivesTheDefaultWithoutWritingIt) {
    auto r = credential_file(dirs_);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->schema, "vistrel.executor.credentials.v1");
    EXPECT_EQ(r->base_url, config::default_vistrel_url());
    EXPECT_EQ(r->device_id, read_file(folder_ / "device-id"));
    EXPECT_EQ(r->device_name, "");
    EXPECT_TRUE(r->installed_models.empty());
    EXPECT_TRUE(r->pairings.empty());
    EXPECT_FALSE(fs::exists(file()));
}

// The file keeps its member order, two spaces per level, no final line break, mode 0600.
TEST_F(CredentialFileTest, SavedFileLayout) {
    ASSERT_TRUE(save_credential_file(dirs_, sample()).ok());
    EXPECT_EQ(read_file(file()), R"({
  "schema": "vistrel.executor.credentials.v1",
  "base_url": "https://vistrel.example.com",
  "device_id": "node-box-1",
  "device_name": "Box",
  "installed_models": [
    "m1"
  ],
  "pairings": [
    {
      "id": "p1",
      "project_id": "proj-1",
      "project_title": "Alpha",
      "credential": "secret-proj-1",
      "status": "enabled",
      "base_url": "https://vistrel.example.com"
    }
  ]
})");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = credential_file(dirs_);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, sample());
}

// The refresh copies name and models from the preferences and keeps origin, identity and pairings,
// also when the preferences name another Vistrel URL; without a file it creates the default one.
TEST_F(CredentialFileTest, RefreshCopiesOnlyTheInventory) {
    ASSERT_TRUE(save_credential_file(dirs_, sample()).ok());
    prefer("  Studio  ", {"b", "a"});
    ASSERT_TRUE(refresh_credential_inventory(dirs_).ok());
    ExecutorCredentials expected = sample();
    expected.device_name = "Studio";
    expected.installed_models = {"a", "b"};
    EXPECT_EQ(*credential_file(dirs_), expected);

    fs::remove(file());
    ASSERT_TRUE(refresh_credential_inventory(dirs_).ok());
    auto created = credential_file(dirs_);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created->base_url, "https://other.example.com");
    EXPECT_EQ(created->device_name, "Studio");
    EXPECT_TRUE(created->pairings.empty());
    EXPECT_NE(read_file(file()).find("\"pairings\": []"), std::string::npos);
}

// Damaged files are refused with the member, line and column, never the value they hold.
TEST_F(CredentialFileTest, StrictReadingNeverShowsValues) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"schema":"vistrel.executor.credentials.v1","base_url":"u","device_id":"d",
"device_name":"n","pairings":[{"id":"p","project_id":"q","project_title":"t",
"credential":12345678,"status":"enabled","base_url":"u"}]})",
         "Invalid Vistrel credential file: member `pairings[0].credential`: invalid type: "
         "integer, expected a string at line 3 column 21"},
        {R"({"schema":"vistrel.executor.credentials.v1","base_url":"u","device_id":"d",
"device_name":["top-secret"],"pairings":[]})",
         "Invalid Vistrel credential file: member `device_name`: invalid type: sequence, "
         "expected a string at line 2 column 14"},
        {R"({"schema":"vistrel.executor.credentials.v1","base_url":"u","device_id":"d",
"device_name":"n","pairings":["top-secret"]})",
         "Invalid Vistrel credential file: member `pairings[0]`: invalid type: string, "
         "expected struct LocalPairing at line 2 column 42"},
        {R"("top-secret")",
         "Invalid Vistrel credential file: invalid type: string, expected struct "
         "ExecutorCredentials at line 1 column 12"},
        {R"([])",
         "Invalid Vistrel credential file: invalid type: sequence, expected struct "
         "ExecutorCredentials at line 1 column 0"},
        {R"({"schema":"vistrel.executor.credentials.v1","base_url":"u","base_url":"top-secret"})",
         "Invalid Vistrel credential file: duplicate field `base_url` at line 1 column 69"},
        {R"({"schema":"vistrel.executor.credentials.v1","base_url":"u","device_id":"d",
"device_name":"n"})",
         "Invalid Vistrel credential file: missing field `pairings` at line 2 column 18"},
        {R"({"schema":"vistrel.executor.credentials.v1","base_url":"u","device_id":"d",
"device_name":"n","pairings":[]} top-secret)",
         "Invalid Vistrel credential file: trailing characters at line 2 column 34"},
        {R"({"schema":"vistrel.executor.credentials.v2","base_url":"u","device_id":"d",
"device_name":"n","pairings":[]})",
         "Vistrel credential file schema must be vistrel.executor.credentials.v1"},
    };
    for (const Case& c : cases) {
        auto r = read_credentials_text(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().message().find("top-secret"), std::string::npos);
        EXPECT_EQ(r.error().message().find("12345678"), std::string::npos);
    }
}

// Unknown members are accepted and dropped at the next save; a missing model list is empty; white
// space after the record is fine.
TEST_F(CredentialFileTest, LenientWhereTheFormatAllows) {
    write_file(file(), R"({"schema":"vistrel.executor.credentials.v1","extra":{"x":1},
"base_url":"u","device_id":"d","device_name":"n",
"pairings":[{"id":"p","project_id":"q","project_title":"t","credential":"c","status":"paused",
"base_url":"u","note":"old"}]}
  )");
    auto r = credential_file(dirs_);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->installed_models.empty());
    ASSERT_TRUE(save_credential_file(dirs_, *r).ok());
    const std::string saved = read_file(file());
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    EXPECT_EQ(saved.find("note"), std::string::npos);
}

// A damaged file is never overwritten by an operation that needs the record, and a failed save
// leaves the previous file intact.
TEST_F(CredentialFileTest, DamagedFileAndFailedSaveKeepWhatIsSaved) {
    write_file(file(), "{broken");
    auto refreshed = refresh_credential_inventory(dirs_);
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().message().rfind("Invalid Vistrel credential file: ", 0), 0u);
    EXPECT_EQ(read_file(file()), "{broken");

    // A save that cannot replace the file fails with the system's text and leaves no temporary
    // file behind.
    fs::remove(file());
    fs::create_directories(file() / "kept");
    auto failed = save_credential_file(dirs_, sample());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Is a directory");
    EXPECT_TRUE(fs::exists(file() / "kept"));
    EXPECT_EQ(node::testing::names_in(folder_),
              (std::vector<std::string>{"vistrel-executor-credentials.json"}));
}

// An unreadable file gives the system's text; no configuration folder gives the folder's text.
TEST_F(CredentialFileTest, ReadAndFolderFailures) {
    fs::create_directories(file());
    auto r = credential_file(dirs_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Is a directory");

    auto none = credentials_for_supervisor(config::AppDirs::unknown());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "unknown path");
}

// The supervisor gets the file's path with the record.
TEST_F(CredentialFileTest, SupervisorGetsPathAndRecord) {
    ASSERT_TRUE(save_credential_file(dirs_, sample()).ok());
    auto r = credentials_for_supervisor(dirs_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->first, file());
    EXPECT_EQ(r->second, sample());
}

// Loading any private file clears away the temporary siblings that writers of that file left when
// they died mid-save, whether the file itself is there or not.
TEST_F(CredentialFileTest, EveryPrivateLoadClearsSiblingsOfDeadWriters) {
    struct Case {
        fs::path file;
        std::function<void()> load;
    };
    const Case cases[] = {
        {file(), [&] { (void)credential_file(dirs_); }},
        {folder_ / "runtime" / "runtime.json", [&] { (void)load_runtime_record(dirs_); }},
        {folder_ / "node-config.json", [&] { (void)config::load_preferences(dirs_); }},
        {folder_ / "auth.json", [&] { (void)deviceauth::load(folder_ / "auth.json"); }},
    };
    const auto dead = static_cast<std::uint64_t>(node::testing::dead_pid());
    for (const Case& c : cases) {
        fs::create_directories(c.file.parent_path());
        const fs::path left = config::private_temp_path(c.file, dead, 17);
        write_file(left, "{\"secret\": true}");
        c.load();
        EXPECT_FALSE(fs::exists(left)) << left;
    }
}

// A view carries the five members in order and never the credential.
TEST(LocalPairingViewTest, ReplyHasNoCredential) {
    LocalPairing p = pairing("p1", "proj-1", "Alpha", "paused");
    EXPECT_EQ(view_reply_text(LocalPairingView(p)),
              R"({"id":"p1","projectId":"proj-1","projectTitle":"Alpha","status":"paused",)"
              R"("baseUrl":"https://vistrel.example.com"})");
    EXPECT_EQ(p.credential, "secret-proj-1");
}

}  // namespace
}  // namespace node::vistrel
