/*
 * Sends commands by name with JSON arguments to the shell's command table and checks the pair that
 * comes back, a success flag and a text. invoke sends and waits in one step; call with an Answer
 * separates the two, for tests that must see whether the answer was there before any wait. The
 * CommandTable tests run on the fixture's recording services, while the DefaultServices tests put
 * default_services in their place before the first command. State lives in the fixture's shell and
 * files, so cases that must not affect each other get a fixture each.
 */
#include "shell/detail/commands.hpp"
#include "config/preferences.hpp"
#include "shell/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/fake_vistrel.hpp"
#include "vistrel/credentials.hpp"

namespace node::shell {
namespace {

using test::Answer;
using test::ShellFixture;

// One call and its expected outcome. `ok` is the first half of the answer pair: true for a reply,
// false for a refusal. `call` has a default so that rows without a body call can leave it out.
struct Case {
    const char* cmd;
    const char* args;
    bool ok;
    // The exact reply or error text; empty: any (texts of outside services).
    std::string text;
    // The stand-in body call it must have caused; empty: none.
    std::string call = {};
};

// Every command with good arguments: it runs in its mode, replies as its body says and hands its
// arguments to its body unchanged.
TEST(CommandTable, EachCommandWithGoodArguments) {
    // The save row sends the device name " box " with blanks around it, and the expected reply is
    // built from "box", so the row also proves that the name is trimmed.
    config::NodePreferences saved;
    saved.deviceName = "box";
    const Case cases[] = {
        {"auth_status", "{}", true, R"({"signed_in":false})"},
        {"device_auth_start", "{}", false, ""},
        {"device_auth_poll", R"({"deviceCode":"dc","interval":1,"expiresIn":1})", false, ""},
        {"sign_out", "{}", true, "null"},
        {"start_node", R"({"deviceName":"n","models":["m"]})", false,
         "sign in with Quorlande first"},
        {"stop_node", "{}", true, "null"},
        {"drain_node", "{}", true, "null"},
        {"resume_node", "{}", true, "null"},
        {"node_running", "{}", true, "false"},
        {"discover_models", "{}", true, R"({"installedModels":[],"capabilityModels":[]})"},
        {"load_node_config", "{}", true, config::preferences_reply_text(config::NodePreferences{})},
        {"save_node_config", R"({"config":{"deviceName":" box "}})", true,
         config::preferences_reply_text(saved), "refresh_credential_inventory"},
        {"vistrel_projects", R"({"baseUrl":"https://v.example"})", true, R"({"projects":[]})",
         "vistrel_projects:https://v.example"},
        {"vistrel_pairings", R"({"baseUrl":"https://v.example"})", true,
         R"({"local":[],"remote":[]})", "vistrel_pairings:https://v.example"},
        {"pair_vistrel_project",
         R"({"baseUrl":"b","projectId":"p","projectTitle":"t","deviceName":"d","capabilities":{"z":1,"a":[true]}})",
         true, R"({"id":"p1"})", R"(pair_vistrel_project:b|p|t|d|{"a":[true],"z":1})"},
        {"pair_vistrel_project",
         R"({"baseUrl":"b","projectId":"p","projectTitle":"t","deviceName":"d","capabilities":null})",
         true, R"({"id":"p1"})", "pair_vistrel_project:b|p|t|d|null"},
        {"set_vistrel_pairing_status", R"({"pairingId":"p1","status":"paused"})", true,
         R"({"id":"p1"})", "set_vistrel_pairing_status:p1|paused"},
        {"unpair_vistrel_project", R"({"pairingId":"p1"})", true, "null",
         "unpair_vistrel_project:p1"},
        {"refresh_vistrel_activity", R"({"baseUrl":"https://v.example"})", true, R"({"items":[]})",
         "refresh_vistrel_activity:https://v.example"},
        {"vistrel_diagnostics", "{}", true, R"(["first","second"])"},
        {"restart_vistrel_executor", "{}", true, "null", "restart_vistrel_executor"},
    };
    // Holds names, not rows: pair_vistrel_project has two rows but counts once, so the 21 rows
    // give 20 names.
    std::set<std::string> covered;
    for (const Case& c : cases) {
        // A new fixture for each row keeps one command's effect, such as a closed gate after
        // drain_node, out of the next.
        ShellFixture fx;
        Answer answer;
        ASSERT_TRUE(fx.call(c.cmd, c.args, answer)) << c.cmd;
        const auto info = std::find_if(command_table().begin(), command_table().end(),
                                       [&](const CommandInfo& i) { return i.name == c.cmd; });
        // Ends the test before `info` is dereferenced below if the name is not in the table.
        ASSERT_NE(info, command_table().end());
        // Must come before wait(): after the wait a late answer would look the same as one given
        // before the call returned.
        if (info->mode == CommandMode::sync) {
            EXPECT_TRUE(answer.answered()) << c.cmd << " did not answer before returning";
        }
        const auto got = answer.wait();
        ASSERT_TRUE(got.has_value()) << c.cmd;
        EXPECT_EQ(got->first, c.ok) << c.cmd << ": " << got->second;
        if (!c.text.empty()) {
            EXPECT_EQ(got->second, c.text) << c.cmd;
        }
        const auto calls = fx.recorded_calls();
        // Both branches compare the full record of calls, so a body that runs twice, or a second
        // body that runs as well, fails the row.
        if (c.call.empty()) {
            EXPECT_TRUE(calls.empty()) << c.cmd;
        } else {
            EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.cmd;
        }
        covered.insert(c.cmd);
    }
    // Every name collected was found in the table, so equal sizes mean that no command lacks a
    // row. A command added to the table without a row here fails this check.
    EXPECT_EQ(covered.size(), command_table().size());
}

// A missing or ill-typed argument is refused before anything runs: no body is called, no file is
// written, no event is sent, and the refusal comes back at once.
TEST(CommandTable, ArgumentErrorsRunNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"device_auth_poll", R"({"interval":1,"expiresIn":1})"},
        {"device_auth_poll", R"({"deviceCode":"d","interval":-1,"expiresIn":1})"},
        {"device_auth_poll", R"({"deviceCode":"d","interval":1.5,"expiresIn":1})"},
        {"device_auth_poll", R"({"deviceCode":"d","interval":"5","expiresIn":1})"},
        {"device_auth_poll", R"({"deviceCode":"d","interval":1})"},
        {"device_auth_poll", R"({"deviceCode":null,"interval":1,"expiresIn":1})"},
        {"start_node", R"({"deviceName":"n","models":"m"})"},
        {"start_node", R"({"deviceName":"n","models":["m",1]})"},
        {"start_node", R"({"models":[]})"},
        {"start_node", R"({"deviceName":null,"models":[]})"},
        {"start_node", R"({"deviceName":"n","models":[],"relayUrl":5})"},
        {"start_node", R"([1])"},
        {"save_node_config", R"({})"},
        {"save_node_config", R"({"config":"x"})"},
        {"save_node_config", R"({"config":{"launchAtLogin":"yes"}})"},
        {"vistrel_projects", R"({})"},
        {"vistrel_pairings", R"({"baseUrl":1})"},
        {"refresh_vistrel_activity", R"({"baseUrl":null})"},
        {"pair_vistrel_project",
         R"({"baseUrl":"b","projectId":"p","projectTitle":"t","deviceName":"d"})"},
        {"pair_vistrel_project",
         R"({"baseUrl":"b","projectId":7,"projectTitle":"t","deviceName":"d","capabilities":1})"},
        {"set_vistrel_pairing_status", R"({"pairingId":"p1"})"},
        {"unpair_vistrel_project", R"({"pairingId":5})"},
        {"auth_status", "not json"},
    };
    for (const auto& [cmd, args] : cases) {
        ShellFixture fx;
        // Signed in, so that start_node cannot be refused for a missing session, as it is in the
        // table of good arguments; the refusal has to come from the arguments.
        fx.sign_in();
        Answer answer;
        ASSERT_TRUE(fx.call(cmd, args, answer)) << cmd;
        // Checked before wait() for every row, so commands that normally answer later must refuse
        // bad arguments within the call too.
        EXPECT_TRUE(answer.answered()) << cmd << " " << args;
        const auto got = answer.wait();
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(got->first) << cmd << " " << args;
        // The word is common to both kinds of refusal, "invalid argument ..." and "... is missing
        // its argument ...", so one check serves the whole table.
        EXPECT_NE(got->second.find("argument"), std::string::npos) << got->second;
        EXPECT_TRUE(fx.recorded_calls().empty()) << cmd << " " << args;
        // This is the file save_node_config writes. The row with "launchAtLogin":"yes" is wrong
        // only inside the config object, so nested fields must be checked before the write as
        // well.
        EXPECT_FALSE(fx.exists("node-config.json")) << cmd << " " << args;
        EXPECT_TRUE(fx.sink->events().empty()) << cmd << " " << args;
        EXPECT_FALSE(fx.shell->state->node.running());
    }
}

// The texts of the refusals name the argument and what was wrong with it.
TEST(CommandTable, ArgumentErrorTexts) {
    ShellFixture fx;
    // A whole number of the wrong sign is reported with its value, so the text shows -1 and not
    // just a type.
    EXPECT_EQ(fx.invoke("device_auth_poll", R"({"deviceCode":"d","interval":-1,"expiresIn":1})"),
              std::make_pair(false, std::string("invalid argument `interval` of command "
                                                "device_auth_poll: expected an unsigned integer, "
                                                "found integer `-1`")));
    EXPECT_EQ(
        fx.invoke("start_node", R"({"deviceName":"n"})"),
        std::make_pair(false, std::string("command start_node is missing its argument `models`")));
}

// Names are matched byte for byte: near misses are left to the shell's unknown-command refusal.
TEST(CommandTable, UnknownAndShortenedNamesAreNotHandled) {
    // The names miss in different ways: "auth_statu" is one letter short, "auth_status " and
    // "start_node\n" are one byte too long, and "AUTH_STATUS" differs in case. Matching by prefix,
    // trimming or folding case would let one of them through.
    for (const char* name : {"auth_statu", "start", "AUTH_STATUS", "auth_status ", "node_runnin",
                             "vistrel", "", "start_node\n"}) {
        ShellFixture fx;
        Answer answer;
        EXPECT_FALSE(fx.call(name, "{}", answer)) << name;
        // An unhandled name must leave the answer untouched, because the caller still has to give
        // its own refusal.
        EXPECT_FALSE(answer.answered());
    }
}

// An expired session counts as signed in only while it has a usable refresh token; without one its
// file is removed. The expired rows were obtained at second 1 and last 60 seconds, so they ended
// at second 61 of the epoch. A file that is no session at all reads as signed out but stays, and a
// session with no expiry data counts as current.
TEST(CommandTable, AuthStatusForSavedSessions) {
    // Hides the outer Case inside this test. `file` is the content of auth.json before the call,
    // with nullopt for no file; `file_kept` says whether the file exists afterwards.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool signed_in;
        bool file_kept;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false, false},
        {"not a session", "{}", false, true},
        {"expired without refresh token",
         R"({"access_token":"a","refresh_token":null,"token_type":null,"expires_in":60,"obtained_at_epoch_seconds":1})",
         false, false},
        {"expired with blank refresh token",
         R"({"access_token":"a","refresh_token":"  ","token_type":null,"expires_in":60,"obtained_at_epoch_seconds":1})",
         false, false},
        {"expired with refresh token",
         R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":60,"obtained_at_epoch_seconds":1})",
         true, true},
        {"fresh",
         R"({"access_token":"a","refresh_token":null,"token_type":null,"expires_in":null,"obtained_at_epoch_seconds":null})",
         true, true},
    };
    for (const Case& c : cases) {
        ShellFixture fx;
        if (c.file)
            fx.write("auth.json", *c.file);
        EXPECT_EQ(fx.invoke("auth_status"),
                  std::make_pair(true, std::string(c.signed_in ? R"({"signed_in":true})"
                                                               : R"({"signed_in":false})")))
            << c.name;
        EXPECT_EQ(fx.exists("auth.json"), c.file_kept) << c.name;
        // Asking for the status must not rewrite the session: even the expired one with a refresh
        // token stays byte for byte as it was. Only rows with a file set `file_kept`, so `c.file`
        // has a value here.
        if (c.file_kept) {
            EXPECT_EQ(fx.read("auth.json"), *c.file) << c.name;
        }
    }
}

TEST(CommandTable, SignOutRemovesTheSessionAndIsIdempotent) {
    ShellFixture fx;
    fx.sign_in();
    EXPECT_EQ(fx.invoke("sign_out"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(fx.exists("auth.json"));
    // The file is already gone at this point, and its absence must not turn the second sign-out
    // into a failure.
    EXPECT_EQ(fx.invoke("sign_out"), std::make_pair(true, std::string("null")));
}

// With no known folder, a status query has a sensible answer, signed out, while commands that need
// the session's path report the path error. start_node therefore fails with "unknown path" here
// and not with the request to sign in.
TEST(CommandTable, WithoutAConfigurationFolder) {
    ShellFixture fx;
    fx.shell->dirs = config::AppDirs::unknown();
    EXPECT_EQ(fx.invoke("auth_status"),
              std::make_pair(true, std::string(R"({"signed_in":false})")));
    EXPECT_EQ(fx.invoke("sign_out"), std::make_pair(false, std::string("unknown path")));
    EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"n","models":[]})"),
              std::make_pair(false, std::string("unknown path")));
}

// Saving refuses bad values and leaves the file; a failing credential refresh comes back after
// the preferences were saved.
TEST(CommandTable, SaveNodeConfig) {
    ShellFixture fx;
    // The scheme is checked before anything is stored, so the refused save leaves no file behind.
    EXPECT_EQ(fx.invoke("save_node_config", R"({"config":{"relayUrl":"https://relay.example"}})"),
              std::make_pair(false, std::string("Relay URL must use ws or wss")));
    EXPECT_FALSE(fx.exists("node-config.json"));

    const auto saved =
        fx.invoke("save_node_config", R"({"config":{"relayUrl":"  wss://relay.example/agent/ "}})");
    ASSERT_TRUE(saved.first) << saved.second;
    EXPECT_NE(saved.second.find(R"("relayUrl":"wss://relay.example/agent")"), std::string::npos)
        << saved.second;

    *fx.inventory_failure = "credential file not writable";
    // From here on the credential refresh fails with the text set above, and the command hands
    // that text on unchanged.
    EXPECT_EQ(fx.invoke("save_node_config", R"({"config":{"deviceName":"later"}})"),
              std::make_pair(false, std::string("credential file not writable")));
    // Read back from disk: the command failed, yet the new name is stored. The write comes before
    // the refresh and is not rolled back, so a failed reply does not mean that nothing was saved.
    EXPECT_EQ(config::load_preferences(fx.shell->dirs).deviceName, "later");
}

}  // namespace
}  // namespace node::shell

namespace node::shell {
namespace {

// With the node's own services, saving the preferences brings the executor credential file in
// line with them, and a pairing command reaches the companion service's client.
TEST(DefaultServices, SaveKeepsTheCredentialFileInStep) {
    test::ShellFixture fx;
    // Replaces the recording services, so the commands below run real code against this fixture's
    // shell and folder.
    fx.shell->services = default_services(*fx.shell);
    const auto saved = fx.invoke("save_node_config", R"({"config":{"deviceName":"workbench"}})");
    ASSERT_TRUE(saved.first) << saved.second;
    ASSERT_TRUE(fx.exists("vistrel-executor-credentials.json"));
    // The device name was sent only to save_node_config, so finding it in the credential file
    // shows that the save also updated that file.
    EXPECT_NE(fx.read("vistrel-executor-credentials.json").find("workbench"), std::string::npos);

    // Signed out: the service's client refuses before any request.
    const auto projects = fx.invoke("vistrel_projects", R"({"baseUrl":"https://127.0.0.1:1"})");
    EXPECT_FALSE(projects.first);
    // Only the presence of a text is required; its wording is left open.
    EXPECT_FALSE(projects.second.empty());
}

}  // namespace
}  // namespace node::shell

namespace node::shell {
namespace {

// With the node's own services, a companion service that echoes the bearer token or a pairing
// credential in a refusal, plain or escaped, has the echo masked in the failure the page gets.
TEST(DefaultServices, PairingCommandFailuresCarryNoSecrets) {
    test::ShellFixture fx;
    fx.shell->services = default_services(*fx.shell);
    // Gives the client a bearer token to send, which the last of the three replies then echoes.
    fx.sign_in();
    boost::asio::io_context ioc;
    fakes::FakeVistrel service(ioc);
    vistrel::ExecutorCredentials record;
    record.schema = std::string(vistrel::credentials_schema);
    record.base_url = service.origin();
    record.device_id = "node-box";
    record.device_name = "Box";
    // Both pairings point at the fake service, so commands for either one go there.
    record.pairings = {{"p1", "q1", "Alpha", "cred-p1", "enabled", service.origin()},
                       {"p2", "q2", "Beta", "cred-p2", "enabled", service.origin()}};
    // The commands below carry nothing but a pairing id, so the service address and the
    // credentials have to come from this file; it must exist before the first of them.
    ASSERT_TRUE(vistrel::save_credential_file(fx.shell->dirs, record).ok());
    // Replies are used in the order they are pushed, one for each command below, and all are
    // queued before the serving thread starts.
    service.push(fakes::FakeVistrel::json(409, R"({"error":"credential cred-p1 revoked"})"));
    service.push(fakes::FakeVistrel::json(409, R"({"error":"credential cred\u002dp2 revoked"})"));
    // &#45; is the HTML form of a hyphen. The page is passed on as text with its tags, so the
    // token has to be recognised in its escaped form.
    service.push(fakes::FakeVistrel::html_page(401, "<p>Bearer access&#45;token</p>"));
    // Keeps ioc.run() from returning whenever the service has nothing pending, for instance
    // between two commands.
    auto work = boost::asio::make_work_guard(ioc);
    // invoke blocks the test's thread until the answer is there, so the service needs another
    // thread to reply from. No ASSERT may stand between here and the join: it would return early
    // and destroy a joinable thread, which ends the process.
    std::thread serving([&] { ioc.run(); });

    const auto patched =
        fx.invoke("set_vistrel_pairing_status", R"({"pairingId":"p1","status":"paused"})");
    const auto deleted = fx.invoke("unpair_vistrel_project", R"({"pairingId":"p1"})");
    const auto refused = fx.invoke("unpair_vistrel_project", R"({"pairingId":"p2"})");
    // Has to precede the join: the work guard is still alive, so run() would otherwise never
    // return and the join would hang.
    ioc.stop();
    serving.join();
    EXPECT_EQ(patched, std::make_pair(false, std::string("Vistrel request failed (409 Conflict): "
                                                         "credential [redacted] revoked")));
    EXPECT_EQ(deleted, std::make_pair(false, std::string("Vistrel request failed (409 Conflict): "
                                                         "credential [redacted] revoked")));
    // The tags around the token survive, so masking replaces just the secret and not the whole
    // text.
    EXPECT_EQ(refused,
              std::make_pair(false, std::string("Vistrel request failed (401 "
                                                "Unauthorized): <p>Bearer [redacted]</p>")));
}

}  // namespace
}  // namespace node::shell

namespace node::shell {
namespace {

// The supervisor's state is the shell's own: diagnostics come from it, and a restart request sets
// its two flags whether or not a run exists.
TEST(DefaultServices, SupervisorCommandsUseTheManagedState) {
    test::ShellFixture fx;
    fx.shell->services = default_services(*fx.shell);
    EXPECT_EQ(fx.invoke("vistrel_diagnostics"), std::make_pair(true, std::string("[]")));
    // Pushed straight into the shell's supervisor, so seeing it in the next reply proves that the
    // command reads this same object and not a copy held by the services.
    fx.shell->state->supervisor.push_diagnostic("executor exited with status 3");
    EXPECT_EQ(fx.invoke("vistrel_diagnostics"),
              std::make_pair(true, std::string(R"(["executor exited with status 3"])")));

    auto& inner = fx.shell->state->supervisor.inner();
    // Set first so that clearing it can be seen. No run was started, so the restart command alone
    // accounts for both flags checked below.
    inner.paused_after_failure = true;
    EXPECT_EQ(fx.invoke("restart_vistrel_executor"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(inner.paused_after_failure.load());
    // The request stays set because no run is there to take it up.
    EXPECT_TRUE(inner.restart_requested.load());
}

}  // namespace
}  // namespace node::shell
