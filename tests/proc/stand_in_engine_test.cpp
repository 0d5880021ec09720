// The stand-in engine plays every row of the engine's command-line contract from a scenario,
// logs each call's arguments exactly, and can hang until killed.

#include "fakes/fake_engine.hpp"
#include "proc/child.hpp"
#include "proc/collect.hpp"
#include "proc/command_helpers.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using node::test::FakeEngine;
using node::testing::read_file;
using node::testing::run_async;

namespace node::proc {
namespace {

// Within the raw string, `\n` and `\"` stay as two characters for the JSON parser to decode. A
// rule also fits a call that goes on past its words: `text chat --prompt ...` gets the `["text",
// "chat"]` answer. Specific rules therefore stand ahead of general ones, as with `image generate
// --help` before `image generate`, and the empty `when`, which fits whatever is left, comes last.
// Keep that order when adding a row.
constexpr const char* contract_scenario = R"([
  {"when": ["--version"], "do": [{"stdout": "quor.vane 9.9.9\n"}]},
  {"when": ["status", "--json"], "do": [{"stdout": "{\"ok\":true}\n"}]},
  {"when": ["model", "list"], "do": [{"stdout": "model-a\n"}, {"stdout": "model-b\n"}]},
  {"when": ["image", "generate", "--help"],
   "do": [{"stdout": "usage: image generate [--progress-json]\n"}]},
  {"when": ["text", "chat", "--help"], "do": []},
  {"when": ["text", "chat"], "do": [{"stdout": "hello there\n"}]},
  {"when": ["text", "embed"], "do": [{"stdout": "{\"embeddings\":[[0.5]]}\n"}]},
  {"when": ["speech", "transcribe"], "do": [{"stdout": "{\"text\":\"hi\"}\n"}]},
  {"when": ["image", "generate"], "do": [
    {"stderr": "Generating (1/2)\n"}, {"sleep_ms": 5}, {"stderr": "Generating (2/2)\n"},
    {"write": {"after": "--output", "text": "PNG"}}]},
  {"when": ["music", "generate"], "do": [
    {"stderr_hex": "fffe"}, {"stderr": " broken"},
    {"write": {"after": "--output", "text": "RIFF"}}, {"exit": 1}]},
  {"when": ["video", "generate"], "do": [{"write": {"after": "--output", "text": "MP4"}}]},
  {"when": ["model", "pull", "m1", "--preflight", "--json"],
   "do": [{"stdout": "{\"result\":{\"models\":[{\"id\":\"m1\",\"installed\":false}]}}\n"}]},
  {"when": ["model", "pull", "m1", "--quiet"], "do": [{"exit": 0}]},
  {"when": ["graph", "worker", "execute"], "do": [
    {"stdout": "{\"event\":\"started\"}\n"}, {"stdout": "\n"},
    {"write": {"after": "--run-dir", "join": "run.json", "text": "{\"outputs\":[]}"}}]},
  {"when": ["graph", "worker", "cancel"], "do": [{"exit": 0}]},
  {"when": ["graph", "worker", "probe", "--json"], "do": [{"stdout": "{}\n"}]},
  {"when": ["graph", "catalog", "--json"], "do": [{"stdout": "[]\n"}]},
  {"when": [], "do": [{"stderr": "unknown call\n"}, {"exit": 2}]}
])";

// Each call gets its rule's status, streams and files; the log holds every argument list exactly.
TEST(StandInEngine, PlaysEveryContractRow) {
    FakeEngine engine(contract_scenario);
    // The test itself creates neither `job` nor `run`; the file checks at the end pass only if
    // both folders come into being while the calls run.
    fs::path out_file = engine.dir() / "job" / "out.png";
    fs::path run_dir = engine.dir() / "run";
    // `status` is compared with the text form of the exit status, so a failing call reads "exit
    // status: 1" and not just 1.
    struct Case {
        std::vector<std::string> args;
        std::string status, out, err;
    };
    // The order counts, because the log is compared with this list entry by entry. The `--prompt`
    // case carries a double space, a tab, a newline and an empty last argument, which would come
    // back changed if arguments were joined, split or trimmed on the way. The `music` case expects
    // the bytes ff fe, which are not valid UTF-8, so the scenario spells them in hex. The last two
    // cases both fall through to the catch-all rule.
    const std::vector<Case> cases = {
        {{"--version"}, "exit status: 0", "quor.vane 9.9.9\n", ""},
        {{"status", "--json"}, "exit status: 0", "{\"ok\":true}\n", ""},
        {{"model", "list"}, "exit status: 0", "model-a\nmodel-b\n", ""},
        {{"image", "generate", "--help"},
         "exit status: 0",
         "usage: image generate [--progress-json]\n",
         ""},
        {{"text", "chat", "--help"}, "exit status: 0", "", ""},
        {{"text", "chat", "--prompt", "two  words\tand a tab\nline", "--model", ""},
         "exit status: 0",
         "hello there\n",
         ""},
        {{"text", "embed", "--model", "e", "--", "a", "b"},
         "exit status: 0",
         "{\"embeddings\":[[0.5]]}\n",
         ""},
        {{"speech", "transcribe", "/tmp/a.wav", "--backend", "auto"},
         "exit status: 0",
         "{\"text\":\"hi\"}\n",
         ""},
        {{"image", "generate", "--prompt", "p", "--output", out_file.string()},
         "exit status: 0",
         "",
         "Generating (1/2)\nGenerating (2/2)\n"},
        {{"music", "generate", "p", "--output", (engine.dir() / "m.wav").string()},
         "exit status: 1",
         "",
         "\xff\xfe broken"},
        {{"video", "generate", "p", "--output", (engine.dir() / "v.mp4").string()},
         "exit status: 0",
         "",
         ""},
        {{"model", "pull", "m1", "--preflight", "--json"},
         "exit status: 0",
         "{\"result\":{\"models\":[{\"id\":\"m1\",\"installed\":false}]}}\n",
         ""},
        {{"model", "pull", "m1", "--quiet"}, "exit status: 0", "", ""},
        {{"graph", "worker", "execute", "--bundle", "b", "--run-dir", run_dir.string(),
          "--json-stream"},
         "exit status: 0",
         "{\"event\":\"started\"}\n\n",
         ""},
        {{"graph", "worker", "cancel", "--run-dir", run_dir.string(), "--json"},
         "exit status: 0",
         "",
         ""},
        {{"graph", "worker", "probe", "--json"}, "exit status: 0", "{}\n", ""},
        {{"graph", "catalog", "--json"}, "exit status: 0", "[]\n", ""},
        {{"model", "remove", "x"}, "exit status: 2", "", "unknown call\n"},
        {{}, "exit status: 2", "", "unknown call\n"},
    };
    run_async([&]() -> asio::awaitable<void> {
        for (const auto& c : cases) {
            // The helper is called without extra arguments and the list is assigned afterwards, so
            // the case with no arguments really starts the program with none.
            Command cmd = node::test::command(node::test::fake_engine_path());
            cmd.args = c.args;
            cmd.env = engine.env();
            auto out = co_await run_collect(cmd);
            // Inside a coroutine the ASSERT macros do not compile, since they use a plain
            // `return`; hence an EXPECT followed by an explicit way out. A call that failed to
            // start would also be absent from the log compared at the end.
            EXPECT_TRUE(out.ok());
            if (!out.ok())
                continue;
            // `back()` on an empty vector is undefined, so the call without arguments gets a fixed
            // label. Others show their first and last word, such as "graph --json".
            std::string label = c.args.empty() ? "(no arguments)" : c.args[0] + " " + c.args.back();
            EXPECT_EQ(out->status.text(), c.status) << label;
            EXPECT_EQ(out->out, c.out) << label;
            EXPECT_EQ(out->err, c.err) << label;
        }
    });
    // These checks need the calls above to have finished. Each file's place came from the call's
    // own arguments: the value following `--output`, or for the worker the value following
    // `--run-dir` with `run.json` joined to it.
    EXPECT_EQ(read_file(out_file), "PNG");
    EXPECT_EQ(read_file(engine.dir() / "m.wav"), "RIFF");
    EXPECT_EQ(read_file(run_dir / "run.json"), "{\"outputs\":[]}");
    std::vector<std::vector<std::string>> expected;
    for (const auto& c : cases)
        expected.push_back(c.args);
    // Nineteen calls must give nineteen entries, the final one an empty list, so a lost, repeated
    // or reordered call fails here.
    EXPECT_EQ(engine.calls(), expected);
}

// The stand-in follows the node's own environment too, and the bare name finds it on PATH.
TEST(StandInEngine, FoundOnPathWithTheNodesEnvironment) {
    FakeEngine engine(R"([{"when": ["--version"],
        "do": [{"env": {"stream": "stdout", "name": "FAKE_ENGINE_SCENARIO"}}]}])");
    // This changes the environment of the test process itself, so the command below needs no
    // scenario variable of its own. Both names are unset at the end; left behind, they would be
    // inherited by the "no scenario" case of a later test in the same process.
    engine.export_env();
    run_async([&]() -> asio::awaitable<void> {
        Command cmd = node::test::command("quor.vane", "--version");
        cmd.env.emplace_back("PATH", std::string(node::test::fake_engine_dir()) + ":/usr/bin:/bin");
        auto out = co_await run_collect(cmd);
        EXPECT_TRUE(out.ok());
        if (out.ok()) {
            // The `env` step prints the variable's value and a line end, which shows that the
            // child saw the exported path.
            EXPECT_EQ(out->out, engine.scenario_path().string() + "\n");
        }
    });
    ::unsetenv("FAKE_ENGINE_SCENARIO");
    ::unsetenv("FAKE_ENGINE_LOG");
}

// A worker that prints an event and hangs is read line by line and ends only when killed.
TEST(StandInEngine, HangsUntilKilled) {
    FakeEngine engine(R"([{"when": ["graph", "worker", "execute"],
        "do": [{"stdout": "{\"event\":\"started\"}\n"}, {"hang": true}]}])");
    run_async([&]() -> asio::awaitable<void> {
        Command cmd =
            node::test::command(node::test::fake_engine_path(), "graph", "worker", "execute");
        cmd.env = engine.env();
        auto ex = co_await asio::this_coro::executor;
        // The child is spawned and read by hand because `run_collect` would wait for an end that
        // never comes by itself.
        auto child = Child::spawn(ex, cmd);
        EXPECT_TRUE(child.ok());
        if (!child.ok())
            co_return;
        auto out = child->take_stdout();
        auto line = co_await out->read_line();
        EXPECT_TRUE(line.ok() && line->has_value());
        if (line.ok() && line->has_value()) {
            EXPECT_EQ(**line, "{\"event\":\"started\"}");
        }
        // The event has been read by now, so the child did start and print; having no status yet
        // shows it is hanging and did not exit after its output.
        EXPECT_FALSE(child->try_wait().has_value());
        EXPECT_TRUE(child->kill().ok());
        auto status = co_await child->wait();
        EXPECT_TRUE(status.ok());
        if (status.ok()) {
            EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
        }
        // The pipe taken earlier is still readable after the wait. Its one line was already
        // consumed, so the next read meets the end of the stream, not an error.
        auto rest = co_await out->read_line();
        EXPECT_TRUE(rest.ok() && !rest->has_value());
    });
}

// Without a scenario, with a broken one, or with no rule for the call, the stand-in says so on
// standard error and fails with its own status.
TEST(StandInEngine, ScenarioProblemsAreReported) {
    // Three different failures: valid JSON whose rule lacks `do`, text that is not JSON, and a
    // sound scenario whose only rule wants `x` while the call is `--version`.
    FakeEngine broken("[{\"when\": [\"x\"]}]");
    FakeEngine not_json("when x");
    FakeEngine no_rule("[{\"when\": [\"x\"], \"do\": []}]");
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::string says;
    };
    // The first case adds no variables, so it holds only while the test process has no scenario
    // variable set.
    const std::vector<Case> cases = {
        {{}, "no scenario"},
        {broken.env(), "missing member \"do\""},
        {not_json.env(), "scenario is not JSON"},
        {no_rule.env(), "no rule matches: --version"},
    };
    run_async([&]() -> asio::awaitable<void> {
        for (const auto& c : cases) {
            Command cmd = node::test::command(node::test::fake_engine_path(), "--version");
            cmd.env = c.env;
            auto out = co_await run_collect(cmd);
            EXPECT_TRUE(out.ok());
            if (out.ok()) {
                EXPECT_EQ(out->status.code(), 97);
                // Only a part of the message is looked for, so text around it may change without
                // breaking the test.
                EXPECT_NE(out->err.find(c.says), std::string::npos) << out->err;
            }
        }
    });
}

}  // namespace
}  // namespace node::proc
