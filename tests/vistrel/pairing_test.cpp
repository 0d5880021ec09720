#include "vistrel/pairing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "config/preferences.hpp"
#include "core/json.hpp"
#include "service_fixture.hpp"
#include "support/files.hpp"
#include "vistrel/credentials.hpp"

namespace node::vistrel {
namespace {

using fakes::FakeReply;
using fakes::FakeVistrel;
namespace fs = std::filesystem;
namespace json = core::json;

boost::asio::awaitable<void> keep_result(boost::asio::awaitable<core::Result<std::string>> task,
                                         std::optional<core::Result<std::string>>* out) {
    out->emplace(co_await std::move(task));
}

class PairingTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        sign_in();
    }

    LocalPairing entry(std::string id, std::string project, std::string title,
                       std::string base_url = {}) const {
        return LocalPairing{id,           project,   title,
                            "cred-" + id, "enabled", base_url.empty() ? origin() : base_url};
    }

    void saved(std::vector<LocalPairing> pairings) {
        ExecutorCredentials r;
        r.schema = "vistrel.executor.credentials.v1";
        r.base_url = origin();
        r.device_id = "node-box-1";
        r.device_name = "Box";
        r.pairings = std::move(pairings);
        ASSERT_TRUE(save_credential_file(dirs_, r).ok());
    }

    ExecutorCredentials file() {
        auto r = credential_file(dirs_);
        EXPECT_TRUE(r.ok()) << r.error().message();
        return r.ok() ? *r : ExecutorCredentials{};
    }

    std::string text(core::Result<std::string> r) {
        return r.ok() ? *r : "error: " + r.error().message();
    }

    std::string pair(std::string project, std::string title, std::string device = "Box",
                     std::string base = {}) {
        PairProjectArgs args;
        args.baseUrl = base.empty() ? origin() : base;
        args.projectId = std::move(project);
        args.projectTitle = std::move(title);
        args.deviceName = std::move(device);
        args.capabilities =
            json::Object{{"models", json::Array{"m"}}, {"installed_models", json::Array{}}};
        return text(run(pair_vistrel_project(options(), std::move(args))));
    }

    fs::path credentials_file() const { return folder_ / "vistrel-executor-credentials.json"; }
};

// Projects, remote pairings and the feed are passed on with their members in key order.
TEST_F(PairingTest, ListsArePassedOn) {
    service_.push(FakeVistrel::json(200, R"({"projects":[{"title":"A","id":"1"}]})"));
    service_.push(FakeVistrel::json(200, R"({"cursor":3,"activities":[{"b":1,"a":2}]})"));
    EXPECT_EQ(text(run(vistrel_projects(options(), origin()))),
              R"({"projects":[{"id":"1","title":"A"}]})");
    EXPECT_EQ(text(run(refresh_vistrel_activity(options(), origin()))),
              R"({"activities":[{"a":2,"b":1}],"cursor":3})");
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[0].target, "/api/node/projects");
    EXPECT_EQ(requests()[1].target, "/api/node/activity?limit=50");
}

// The pairings reply holds the local views (without credentials) and the service's list; without
// a file the local list is empty and no file is made; a damaged file fails the command.
TEST_F(PairingTest, PairingsReply) {
    service_.push(FakeVistrel::json(200, R"({"pairings":[]})"));
    EXPECT_EQ(text(run(vistrel_pairings(options(), origin()))),
              R"({"local":[],"remote":{"pairings":[]}})");
    EXPECT_FALSE(fs::exists(credentials_file()));

    saved({entry("p2", "q2", "Beta"), entry("p1", "q1", "Alpha")});
    service_.push(FakeVistrel::json(200, "[]"));
    EXPECT_EQ(text(run(vistrel_pairings(options(), origin()))),
              R"({"local":[{"baseUrl":")" + origin() +
                  R"(","id":"p2","projectId":"q2","projectTitle":"Beta","status":"enabled"},)"
                  R"({"baseUrl":")" +
                  origin() +
                  R"(","id":"p1","projectId":"q1","projectTitle":"Alpha","status":"enabled"}],)"
                  R"("remote":[]})");

    node::testing::write_file(credentials_file(), "[]");
    service_.push(FakeVistrel::json(200, "[]"));
    EXPECT_EQ(text(run(vistrel_pairings(options(), origin()))),
              "error: Invalid Vistrel credential file: invalid type: sequence, expected struct "
              "ExecutorCredentials at line 1 column 0");
}

// Pairing sends the four members in order (the device name as given), stores the service's ids,
// the trimmed title and name, the normalised origin and the preferences' models, and replies the
// view in its declared order.
TEST_F(PairingTest, PairStoresTheServicesAnswer) {
    config::NodePreferences prefs;
    prefs.installedModels = {"model-a"};
    ASSERT_TRUE(config::save_preferences(dirs_, prefs).ok());
    service_.push(FakeVistrel::pairing("pair-1", "proj-1-canonical", "enabled", "secret-1"));
    EXPECT_EQ(pair("proj-1", "  Alpha  ", "  Box  ", origin() + "/"),
              R"({"id":"pair-1","projectId":"proj-1-canonical","projectTitle":"Alpha",)"
              R"("status":"enabled","baseUrl":")" +
                  origin() + R"("})");

    ASSERT_EQ(requests().size(), 1u);
    const std::string device_id = node::testing::read_file(folder_ / "device-id");
    EXPECT_EQ(requests()[0].method, "POST");
    EXPECT_EQ(requests()[0].target, "/api/node/pairings");
    EXPECT_EQ(requests()[0].body,
              R"({"capabilities":{"installed_models":[],"models":["m"]},"device_id":")" +
                  device_id + R"(","device_name":"  Box  ","project_id":"proj-1"})");

    ExecutorCredentials f = file();
    EXPECT_EQ(f.base_url, origin());
    EXPECT_EQ(f.device_id, device_id);
    EXPECT_EQ(f.device_name, "Box");
    EXPECT_EQ(f.installed_models, std::vector<std::string>{"model-a"});
    ASSERT_EQ(f.pairings.size(), 1u);
    EXPECT_EQ(f.pairings[0], (LocalPairing{"pair-1", "proj-1-canonical", "Alpha", "secret-1",
                                           "enabled", origin()}));
}

// A project has at most one entry; entries are sorted by title, byte by byte, and a new entry
// comes after older ones of the same title.
TEST_F(PairingTest, PairReplacesAndSorts) {
    service_.push(FakeVistrel::pairing("p-beta", "beta", "enabled", "c1"));
    service_.push(FakeVistrel::pairing("p-alpha", "alpha", "enabled", "c2"));
    service_.push(FakeVistrel::pairing("p-alpha2", "alpha-two", "enabled", "c3"));
    service_.push(FakeVistrel::pairing("p-beta-new", "beta", "paused", "c4"));
    pair("beta", "Beta");
    pair("alpha", "Alpha");
    pair("alpha-two", "Alpha");
    pair("beta", "Beta");
    std::vector<std::string> ids;
    for (const auto& p : file().pairings)
        ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"p-alpha", "p-alpha2", "p-beta-new"}));
}

// Failures of pairing: a refused origin sends nothing and makes no device identifier; an answer
// that is no envelope is reported without quoting it and leaves the file untouched.
TEST_F(PairingTest, PairFailures) {
    EXPECT_EQ(pair("x", "X", "Box", "https://vistrel.example.com/path"),
              "error: Vistrel URL must be an origin without a path, query, or fragment");
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(fs::exists(folder_ / "device-id"));

    service_.push(FakeVistrel::json(
        201, R"({"pairing":{"id":"p","status":"enabled"},"credential":"top-secret"})"));
    EXPECT_EQ(pair("x", "X"), "error: error decoding response body");
    service_.push(FakeVistrel::json(409, R"({"error":"already paired"})"));
    EXPECT_EQ(pair("x", "X"), "error: Vistrel request failed (409 Conflict): already paired");
    EXPECT_FALSE(fs::exists(credentials_file()));
}

// The status must be exactly one of the two words; nothing is read or sent otherwise.
TEST_F(PairingTest, StatusWordsAreExact) {
    node::testing::write_file(credentials_file(), "{broken");
    for (std::string status : {"Enabled", " paused", "paused ", "", "disabled"}) {
        EXPECT_EQ(text(run(set_vistrel_pairing_status(options(), "p1", status))),
                  "error: Pairing status must be enabled or paused");
    }
    EXPECT_TRUE(requests().empty());
}

// An id that is not in the file is refused without a request, also without a file.
TEST_F(PairingTest, UnknownPairingSendsNothing) {
    EXPECT_EQ(text(run(set_vistrel_pairing_status(options(), "p9", "paused"))),
              "error: Vistrel pairing is not configured on this Node");
    EXPECT_EQ(text(run(unpair_vistrel_project(options(), "p9"))),
              "error: Vistrel pairing is not configured on this Node");
    saved({entry("p1", "q1", "Alpha")});
    EXPECT_EQ(text(run(unpair_vistrel_project(options(), "p9"))),
              "error: Vistrel pairing is not configured on this Node");
    EXPECT_TRUE(requests().empty());
}

// Status changes and unpairing go to the pairing's own origin with the id as one encoded path
// segment; the reply is the view (or null) and the file follows only after the service agreed.
TEST_F(PairingTest, StatusAndUnpairGoToThePairingsOrigin) {
    FakeVistrel other(ioc_);
    saved({entry("a/../b?c#d\r\n", "q1", "Alpha", other.origin()), entry("p2", "q2", "Beta")});
    other.push(FakeVistrel::json(200, "{}"));
    EXPECT_EQ(text(run(set_vistrel_pairing_status(options(), "a/../b?c#d\r\n", "paused"))),
              R"({"id":"a/../b?c#d\r\n","projectId":"q1","projectTitle":"Alpha",)"
              R"("status":"paused","baseUrl":")" +
                  other.origin() + R"("})");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].method, "PATCH");
    EXPECT_EQ(other.requests()[0].target, "/api/node/pairings/a%2F..%2Fb%3Fc%23d%0D%0A");
    EXPECT_EQ(other.requests()[0].body, R"({"status":"paused"})");
    EXPECT_EQ(other.requests()[0].header("Authorization"), "Bearer access-token-1");
    EXPECT_EQ(file().pairings[0].status, "paused");
    EXPECT_EQ(file().pairings[0].credential, "cred-a/../b?c#d\r\n");

    // The service refuses: the file keeps the entry as it was.
    service_.push(FakeVistrel::json(404, R"({"error":"gone"})"));
    EXPECT_EQ(text(run(unpair_vistrel_project(options(), "p2"))),
              "error: Vistrel request failed (404 Not Found): gone");
    EXPECT_EQ(file().pairings.size(), 2u);

    service_.push(FakeReply::with_status(204));
    EXPECT_EQ(text(run(unpair_vistrel_project(options(), "p2"))), "null");
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].method, "DELETE");
    EXPECT_EQ(requests()[1].target, "/api/node/pairings/p2");
    EXPECT_EQ(file().pairings.size(), 1u);
    EXPECT_TRUE(service_.requests()[1].body.empty());
}

// No reply or failure text a command hands to the console carries the bearer token or a pairing
// credential the node holds, however the service echoes it: a refused status change or unpairing,
// a refused pairing, and every string of the lists and the feed passed on.
TEST_F(PairingTest, EchoedSecretsStayOutOfReplies) {
    saved({entry("p1", "q1", "Alpha"), entry("p2", "q2", "Beta")});
    struct Case {
        std::string command;
        FakeReply reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"patch", FakeVistrel::json(409, R"({"error":"credential cred-p1 revoked"})"),
         "error: Vistrel request failed (409 Conflict): credential [redacted] revoked"},
        {"patch", FakeVistrel::json(409, R"({"error":"credential cred\u002dp1 revoked"})"),
         "error: Vistrel request failed (409 Conflict): credential [redacted] revoked"},
        {"delete", FakeVistrel::json(410, R"({"error":"credential cred-p2 revoked"})"),
         "error: Vistrel request failed (410 Gone): credential [redacted] revoked"},
        {"delete", FakeVistrel::json(410, R"({"error":"credential \u0063red-p2 revoked"})"),
         "error: Vistrel request failed (410 Gone): credential [redacted] revoked"},
        {"pair", FakeVistrel::json(409, R"({"error":"project uses cred-p2"})"),
         "error: Vistrel request failed (409 Conflict): project uses [redacted]"},
        {"pairings",
         FakeVistrel::json(
             200, R"({"pairings":[{"id":"p1","note":"cred-p1","by":"Bearer access-token-1"}],)"
                  R"("cred-p2":"key"})"),
         R"({"[redacted]":"key","pairings":[{"by":"Bearer [redacted]","id":"p1",)"
         R"("note":"[redacted]"}]})"},
        {"activity",
         FakeVistrel::json(200,
                           R"({"activities":[{"message":"ran with cred\u002dp2"}],"cursor":3})"),
         R"({"activities":[{"message":"ran with [redacted]"}],"cursor":3})"},
        {"projects", FakeVistrel::json(200, R"({"projects":[{"title":"access%2Dtoken-1"}]})"),
         R"({"projects":[{"title":"[redacted]"}]})"},
    };
    for (const Case& c : cases) {
        service_.push(c.reply);
        std::string got;
        if (c.command == "patch") {
            got = text(run(set_vistrel_pairing_status(options(), "p1", "paused")));
        } else if (c.command == "delete") {
            got = text(run(unpair_vistrel_project(options(), "p2")));
        } else if (c.command == "pair") {
            got = pair("q3", "Gamma");
        } else if (c.command == "pairings") {
            auto reply = json::parse_value(text(run(vistrel_pairings(options(), origin()))));
            ASSERT_TRUE(reply.ok());
            got = json::to_text(*reply->find("remote"));
        } else if (c.command == "activity") {
            got = text(run(refresh_vistrel_activity(options(), origin())));
        } else {
            got = text(run(vistrel_projects(options(), origin())));
        }
        EXPECT_EQ(got, c.expected) << c.command;
    }
    EXPECT_EQ(file().pairings.size(), 2u);
    EXPECT_EQ(file().pairings[0].status, "enabled");
}

// A pairing made while a status change waits for the service is kept: the change is applied to
// the file as it is once the service has answered.
TEST_F(PairingTest, ConcurrentChangesKeepEachOther) {
    saved({entry("p1", "q1", "Alpha")});
    service_.push(FakeVistrel::json(200, "{}").hold());
    service_.push(FakeVistrel::pairing("p2", "q2", "enabled", "c2"));

    std::optional<core::Result<std::string>> status;
    boost::asio::co_spawn(
        ioc_, keep_result(set_vistrel_pairing_status(options(), "p1", "paused"), &status),
        boost::asio::detached);
    ASSERT_TRUE(node::testing::run_until(ioc_, [&] { return requests().size() == 1; }));
    EXPECT_EQ(
        pair("q2", "Beta"),
        R"({"id":"p2","projectId":"q2","projectTitle":"Beta","status":"enabled","baseUrl":")" +
            origin() + R"("})");
    EXPECT_FALSE(status.has_value());
    service_.server().release_held();
    ASSERT_TRUE(node::testing::run_until(ioc_, [&] { return status.has_value(); }));
    ASSERT_TRUE(status->ok()) << status->error().message();

    ExecutorCredentials f = file();
    ASSERT_EQ(f.pairings.size(), 2u);
    EXPECT_EQ(f.pairings[0].status, "paused");
    EXPECT_EQ(f.pairings[1].id, "p2");
}

}  // namespace
}  // namespace node::vistrel
