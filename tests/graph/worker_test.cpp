#include "graph/worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "fakes/fake_engine.hpp"
#include "graph/upload.hpp"
#include "graph_test_support.hpp"
#include "proc/output_tail.hpp"
#include "rt/time.hpp"

namespace node::graph {
namespace {

using fakes::FakeReply;
using node::testing::write_file;
using testing::bundle_file;
using testing::GraphTest;
using ::testing::HasSubstr;
using testing::sha;
using namespace boost::asio::experimental::awaitable_operators;
namespace fs = std::filesystem;
namespace asio = boost::asio;

// A step of the stand-in worker that writes `text` into the run folder.
json::Value write_in_run(const std::string& name, const std::string& text) {
    // The folder is the argument that follows "--run-dir" on the worker's own command line, so the
    // step suits only commands that carry that option.
    return json::Object{
        {"write", json::Object{{"after", "--run-dir"}, {"join", name}, {"text", text}}}};
}

// A step of the stand-in worker that leaves `name` in the run folder as a link holding `to`.
json::Value link_in_run(const std::string& name, const std::string& to) {
    return json::Object{{"link", json::Object{{"after", "--run-dir"}, {"join", name}, {"to", to}}}};
}

// `when` need not hold the whole command line: "graph worker execute" also answers a call that
// goes on with "--bundle" and the other options.
json::Value rule(json::Array when, json::Array steps) {
    return json::Object{{"when", std::move(when)}, {"do", std::move(steps)}};
}

const json::Value kCancelRule = rule({"graph", "worker", "cancel"}, {json::Object{{"exit", 0}}});

// The image the stand-in worker produces and the "run.json" that declares it.
const std::string kImage = "PNG bytes";
// The path is written as "./out.png" on purpose, since the run must report it as "out.png". "seed"
// is a member the artifact record has no use for here, and it must survive in the manifest. Size
// and digest come from kImage, so a worker using this text has to write exactly kImage to out.png.
std::string run_json() {
    return json::to_text(
        json::Object{{"outputs", json::Array{json::Object{{"path", "./out.png"},
                                                          {"size_bytes", kImage.size()},
                                                          {"sha256", sha(kImage)},
                                                          {"name", "image"},
                                                          {"kind", "image"},
                                                          {"content_type", "image/png"},
                                                          {"seed", 7}}}},
                     {"status", "ok"}});
}

class WorkerTest : public GraphTest {
protected:
    // Replaces the whole scenario and always adds the cancel rule, so that a cancel command gets a
    // prompt, successful answer whichever steps the worker has.
    void set_worker(json::Array steps) {
        engine_.set_scenario(json::to_text(
            json::Array{rule({"graph", "worker", "execute"}, std::move(steps)), kCancelRule}));
    }

    GraphContext engine_context() {
        GraphContext ctx = context();
        ctx.child_env = engine_.env();
        ctx.warn = [this](const std::string& message) { warnings_.push_back(message); };
        return ctx;
    }

    // The four description files, queued on the server in the order they are fetched.
    std::vector<protocol::GraphBundleFile> serve_bundle() {
        std::vector<protocol::GraphBundleFile> files;
        for (const char* name : {"job.json", "graph.json", "inputs.json", "assets.json"}) {
            std::string content = std::string("{\"name\":\"") + name + "\"}";
            files.push_back(
                bundle_file(name, server_.url(std::string("/bundle/") + name), content));
            server_.push(FakeReply::ok(content));
            description_bytes_ += content.size();
        }
        return files;
    }

    struct Outcome {
        // Starts as an error, so a run that never stored its result cannot pass for a success.
        core::Result<GraphRunOutput> result = core::Error("not run");
        std::vector<json::Value> events;
    };

    // Runs the graph, collecting its events; `cancel_after` events have arrived the run is
    // cancelled (none: never; 0: before it starts). With `cancel_at_request`, the run is cancelled
    // once the server has read that many requests (and the answer to the last has had a moment).
    Outcome execute_run(std::vector<protocol::GraphBundleFile> files,
                        std::optional<std::size_t> cancel_after = std::nullopt,
                        std::string job_id = "job-1", std::string engine = {},
                        std::optional<std::size_t> cancel_at_request = std::nullopt) {
        auto ctx = engine_context();
        auto task = [&]() -> asio::awaitable<Outcome> {
            Outcome outcome;
            auto [events, inbox] = rt::make_channel<json::Value>();
            auto [cancel, cancelled] = rt::make_cancel_flag();
            if (cancel_after == std::size_t{0})
                cancel.cancel();
            bool ended = false;
            auto watching = [&]() -> asio::awaitable<void> {
                if (!cancel_at_request)
                    co_return;
                while (!ended && server_.requests().size() < *cancel_at_request)
                    co_await rt::sleep(std::chrono::milliseconds(5));
                co_await rt::sleep(std::chrono::milliseconds(50));
                cancel.cancel();
            };
            // Named arguments only: g++ 12 mishandles temporaries inside co_await expressions.
            ctx.engine_env.quorvane_bin =
                engine.empty() ? std::string(test::fake_engine_path()) : engine;
            std::string base = server_.url("/up/");
            auto running = [&]() -> asio::awaitable<void> {
                outcome.result = co_await execute(ctx, job_id, files, base, std::move(events),
                                                  std::move(cancelled));
                ended = true;
            };
            auto forwarding = [&]() -> asio::awaitable<void> {
                while (auto event = co_await inbox.recv()) {
                    outcome.events.push_back(std::move(*event));
                    if (cancel_after && outcome.events.size() == *cancel_after)
                        cancel.cancel();
                }
            };
            co_await (running() && forwarding() && watching());
            co_return outcome;
        };
        return run(task());
    }

    // Must follow the layout that execute() uses, or the checks that the folder is gone would pass
    // for a path that never existed. RunsEndToEnd guards this by comparing the path with the
    // worker's command line.
    fs::path workspace(const std::string& id = "job-1") const {
        return temp_dir() / "quor-vane-node" / "graphs" / id;
    }

    std::vector<std::vector<std::string>> worker_calls(const char* which) const {
        std::vector<std::vector<std::string>> out;
        for (auto& call : engine_.calls()) {
            // The third word tells the worker commands apart; shorter calls are skipped before it
            // is read.
            if (call.size() > 2 && call[2] == which)
                out.push_back(call);
        }
        return out;
    }

    test::FakeEngine engine_{"[]"};
    std::uint64_t description_bytes_ = 0;
    std::vector<std::string> warnings_;
};

// A whole run: bundle, worker with events (blank lines skipped), artifacts uploaded, manifest
// uploaded with the rewritten path, metrics filled, workspace gone.
TEST_F(WorkerTest, RunsEndToEnd) {
    // Five lines of output give three events: the empty line and the one of spaces yield none, and
    // the "\r" before a line end does no harm. An event may be any JSON value, here an object, an
    // array and a string.
    set_worker({json::Object{{"stdout", "{\"event\":1}\n\n   \n[2]\r\n"}},
                json::Object{{"stdout", "\"three\"\n"}}, write_in_run("out.png", kImage),
                write_in_run("run.json", run_json())});
    auto files = serve_bundle();
    server_.push(FakeReply::with_status(404));  // status of the image
    server_.push(FakeReply::ok());              // the image
    server_.push(FakeReply::ok());              // the manifest
    auto outcome = execute_run(files);
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error().message();

    EXPECT_EQ(outcome.events,
              (std::vector<json::Value>{json::Object{{"event", 1}}, json::Array{2}, "three"}));
    const auto& out = *outcome.result;
    ASSERT_EQ(out.artifacts.size(), 1u);
    EXPECT_EQ(out.artifacts[0].name, "image");
    EXPECT_EQ(out.artifacts[0].path, "out.png");
    EXPECT_EQ(out.artifacts[0].sha256, sha(kImage));
    EXPECT_EQ(out.run_manifest.find("outputs")->array()[0].find("path")->as_string(), "out.png");
    EXPECT_EQ(out.run_manifest.find("outputs")->array()[0].find("seed")->as_u64(), 7u);

    const auto& m = out.metrics;
    EXPECT_EQ(m.bundle_bytes_downloaded, description_bytes_);
    EXPECT_EQ(m.artifact_bytes_uploaded, kImage.size());
    EXPECT_EQ(m.artifact_parts_uploaded, 1u);
    EXPECT_EQ(m.artifact_bytes_reused, 0u);
    // Real durations vary, so only their relation is checked; the total also covers work between
    // the three phases.
    EXPECT_GE(m.total_ms, m.download_ms + m.execution_ms + m.upload_ms);

    auto calls = worker_calls("execute");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"graph", "worker", "execute", "--bundle",
                                        (workspace() / "bundle").string(), "--run-dir",
                                        (workspace() / "run").string(), "--json-stream"}));
    // Four bundle files, the image's status, the image and the manifest make seven, with the
    // manifest last at index 6.
    ASSERT_EQ(server_.requests().size(), 7u);
    EXPECT_EQ(server_.requests()[6].target, "/up/run-manifest");
    EXPECT_EQ(server_.requests()[6].body, json::to_text(out.run_manifest));
    EXPECT_FALSE(fs::exists(workspace()));
}

// Fixed files that the worker left as links: a report linked inside the run folder and a manifest
// linked to its bundle file are uploaded under their fixed names with their targets' bytes; a
// link that leads out of the job's folders is left out, and the log says which and why.
TEST_F(WorkerTest, FixedFilesLeftAsLinks) {
    write_file(scratch_.path() / "outside.json", "{\"secret\":1}");
    set_worker({write_in_run("run.json", "{}"), write_in_run("reports/actions-1.json", "[1]"),
                link_in_run("actions.json", "reports/actions-1.json"),
                link_in_run("job.json", "../bundle/job.json"),
                link_in_run("graph.json", (scratch_.path() / "outside.json").string())});
    auto files = serve_bundle();
    for (int artifact = 0; artifact < 2; ++artifact) {
        server_.push(FakeReply::with_status(404));
        server_.push(FakeReply::ok());
    }
    server_.push(FakeReply::ok());  // the manifest
    auto outcome = execute_run(files);
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error().message();

    const std::string job_json = "{\"name\":\"job.json\"}";
    const auto& artifacts = outcome.result->artifacts;
    ASSERT_EQ(artifacts.size(), 2u);
    EXPECT_EQ(artifacts[0].name, "_report-actions");
    EXPECT_EQ(artifacts[0].path, "actions.json");
    EXPECT_EQ(artifacts[0].sha256, sha("[1]"));
    EXPECT_EQ(artifacts[1].name, "_manifest-job");
    EXPECT_EQ(artifacts[1].path, "job.json");
    EXPECT_EQ(artifacts[1].sha256, sha(job_json));

    std::vector<std::pair<std::string, std::string>> puts;
    for (const auto& r : server_.requests()) {
        if (r.method == "PUT" && r.target != "/up/run-manifest")
            puts.emplace_back(r.header("X-Artifact-Path").value_or(""), r.body);
    }
    EXPECT_EQ(puts, (std::vector<std::pair<std::string, std::string>>{{"actions.json", "[1]"},
                                                                      {"job.json", job_json}}));
    EXPECT_EQ(warnings_, std::vector<std::string>{"graph run left out graph.json: its link leads "
                                                  "outside the job's folders"});
}

// The same graph run again costs only status requests and the manifest: the relay holds the
// image already.
TEST_F(WorkerTest, RepeatedRunSendsOnlyStatusAndManifest) {
    // run.json does not mention events.jsonl, yet the run uploads it as an artifact of its own
    // after the image. That is why two status requests are expected in the second round.
    set_worker({write_in_run("out.png", kImage), write_in_run("run.json", run_json()),
                write_in_run("events.jsonl", "{}\n")});
    for (int round = 0; round < 2; ++round) {
        auto files = serve_bundle();
        // Index of the first request after this round's four downloads, where the upload phase
        // begins. It must be taken before the run adds its requests.
        std::size_t before = server_.requests().size() + files.size();
        protocol::GraphRunArtifact image;
        image.sha256 = sha(kImage);
        image.size_bytes = kImage.size();
        auto complete = [](const std::string& digest, std::uint64_t size) {
            return FakeReply::ok(json::to_text(json::Object{{"sha256", digest},
                                                            {"complete", true},
                                                            {"size_bytes", size},
                                                            {"part_count", 1},
                                                            {"parts", json::Array{}}}));
        };
        // The server keeps no artifacts; these replies alone play a relay that lacks both files in
        // the first round and holds them in the second. The order is image first, then
        // events.jsonl, and the manifest's reply follows in either round.
        if (round == 0) {
            server_.push(FakeReply::with_status(404));
            server_.push(FakeReply::ok());
            server_.push(FakeReply::with_status(404));
            server_.push(FakeReply::ok());
        } else {
            server_.push(complete(sha(kImage), kImage.size()));
            server_.push(complete(sha("{}\n"), 3));
        }
        server_.push(FakeReply::ok());
        auto outcome = execute_run(files);
        ASSERT_TRUE(outcome.result.ok()) << outcome.result.error().message();
        if (round == 0)
            continue;
        std::vector<std::string> upload_phase;
        for (std::size_t i = before; i < server_.requests().size(); ++i) {
            upload_phase.push_back(server_.requests()[i].method + " " +
                                   server_.requests()[i].target);
        }
        EXPECT_EQ(upload_phase, (std::vector<std::string>{"GET /up/artifact-uploads/" + sha(kImage),
                                                          "GET /up/artifact-uploads/" + sha("{}\n"),
                                                          "PUT /up/run-manifest"}));
        const auto& m = outcome.result->metrics;
        EXPECT_EQ(m.artifact_bytes_uploaded, 0u);
        EXPECT_EQ(m.artifact_parts_uploaded, 0u);
        // 9 bytes of image and 3 of events.jsonl, 12 in all, with each complete artifact counting
        // as one part.
        EXPECT_EQ(m.artifact_bytes_reused, kImage.size() + 3);
        EXPECT_EQ(m.artifact_parts_reused, 2u);
    }
}

// A cancel before the run, during a bundle download that stalls (length announced, part of the
// body sent, then silence) or during an artifact upload that stalls ends the run at once as
// cancelled: no worker starts after it, no half download stays in the cache, and the workspace
// goes. Only a cancel ends these transfers here; their inactivity limit is far away.
TEST_F(WorkerTest, CancelEndsTheTransferPhases) {
    set_worker({write_in_run("out.png", kImage), write_in_run("run.json", run_json())});
    const std::string asset = "asset bytes";
    struct Case {
        const char* what;
        std::optional<std::size_t> cancel_after;       // 0: before the run
        std::optional<std::size_t> cancel_at_request;  // once this many requests were read
        bool worker_ran;
    };
    const Case cases[] = {
        {"before the run", 0, std::nullopt, false},
        {"stalled bundle download", std::nullopt, 1, false},
        {"stalled artifact upload", std::nullopt, 6, true},
    };
    for (const Case& c : cases) {
        const std::size_t before = server_.requests().size();
        const std::size_t executed = worker_calls("execute").size();
        const bool upload = c.worker_ran;
        std::vector<protocol::GraphBundleFile> files;
        if (c.cancel_at_request && !upload) {
            files.push_back(
                bundle_file("assets/sha256/" + sha(asset), server_.url("/bundle/a"), asset));
            server_.push(FakeReply::stall_body(asset.substr(0, 3), asset.size()));
        }
        // Only a run that gets past the bundle phase fetches the description files.
        if (upload) {
            files = serve_bundle();
            server_.push(FakeReply::with_status(404));  // status of the image
            server_.push(FakeReply::stall());           // the image
        } else {
            for (const char* name : {"job.json", "graph.json", "inputs.json", "assets.json"})
                files.push_back(bundle_file(name, server_.url(std::string("/") + name), name));
        }
        std::optional<std::size_t> at;
        if (c.cancel_at_request)
            at = before + *c.cancel_at_request;
        auto outcome = execute_run(files, c.cancel_after, "job-1", {}, at);
        ASSERT_FALSE(outcome.result.ok()) << c.what;
        EXPECT_EQ(outcome.result.error().message(), "graph job cancelled") << c.what;
        EXPECT_EQ(worker_calls("execute").size() - executed, c.worker_ran ? 1u : 0u) << c.what;
        EXPECT_TRUE(worker_calls("cancel").empty()) << c.what;
        EXPECT_EQ(server_.requests().size() - before, c.cancel_at_request.value_or(0)) << c.what;
        EXPECT_TRUE(node::testing::names_in(cache_dir()).empty()) << c.what;
        EXPECT_FALSE(fs::exists(workspace())) << c.what;
    }
}

// A cancel while the worker runs: the events sent so far stay sent, the hanging worker is
// stopped, the run ends cancelled and nothing is uploaded.
TEST_F(WorkerTest, CancelledDuringTheEventStream) {
    set_worker({json::Object{{"stdout", "{\"step\":1}\n"}}, json::Object{{"hang", true}}});
    auto files = serve_bundle();
    auto outcome = execute_run(files, 1);
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error().message(), "graph job cancelled");
    EXPECT_EQ(outcome.events, (std::vector<json::Value>{json::Object{{"step", 1}}}));
    EXPECT_EQ(worker_calls("cancel").size(), 1u);
    // Just the bundle downloads: no status request, artifact or manifest followed the cancel.
    EXPECT_EQ(server_.requests().size(), files.size());
    EXPECT_FALSE(fs::exists(workspace()));
}

// How the worker's own failures end the run; none of them runs the cancel command.
TEST_F(WorkerTest, WorkerFailures) {
    struct Case {
        const char* what;
        json::Array steps;
        std::string error;
    };
    // Where the steps end in "hang", the worker would not exit by itself, so the bad output line
    // alone has to end the run. The standard error case writes a readable run.json and sets no
    // failing exit, which shows that invalid bytes there fail a run that would otherwise go on. In
    // "c30a", c3 opens a two-byte character that the line end cuts short.
    const Case cases[] = {
        {"not JSON",
         {json::Object{{"stdout", "{\"ok\":1}\nnot json\n"}}, json::Object{{"hang", true}}},
         "graph worker emitted invalid JSON: not json"},
        {"exit 3 with stderr",
         {json::Object{{"stderr", "boom\n"}}, json::Object{{"exit", 3}}},
         "quor.vane graph worker failed with status exit status: 3: boom"},
        {"exit 3 silently",
         {json::Object{{"exit", 3}}},
         "quor.vane graph worker failed with status exit status: 3"},
        {"no run.json", {json::Object{{"exit", 0}}}, "graph worker completed without run.json"},
        {"bad run.json", {write_in_run("run.json", "{oops")}, "at line 1 column"},
        {"stderr not UTF-8",
         {json::Object{{"stderr_hex", "ff00"}}, write_in_run("run.json", "{}")},
         "stream did not contain valid UTF-8"},
        {"stdout not UTF-8",
         {json::Object{{"stdout_hex", "c30a"}}, json::Object{{"hang", true}}},
         "stream did not contain valid UTF-8"},
    };
    // All cases use the same job id and so the same workspace; each must leave it removed for the
    // next. One bundle is queued per case to keep the replies in step.
    for (const auto& c : cases) {
        set_worker(c.steps);
        auto outcome = execute_run(serve_bundle());
        ASSERT_FALSE(outcome.result.ok()) << c.what;
        EXPECT_THAT(outcome.result.error().message(), HasSubstr(c.error)) << c.what;
        EXPECT_FALSE(fs::exists(workspace())) << c.what;
    }
    EXPECT_TRUE(worker_calls("cancel").empty());
}

// A failed worker's message quotes the end of its standard error: the whole of it while it fits
// the kept tail, else its last bytes from the first whole character; a byte that is not UTF-8
// fails the run wherever it stands, also far before that end.
TEST_F(WorkerTest, StderrQuotedFromItsEnd) {
    const std::string status = "quor.vane graph worker failed with status exit status: 3: ";
    std::string numbered;
    for (int i = 0; numbered.size() < 40000; ++i)
        numbered += "line " + std::to_string(i) + "\n";
    // The space, tab and line end are trimmed from the quoted text, leaving the run of "f" whole.
    std::string fits = " \t" + std::string(proc::stderr_tail_bytes - 4, 'f') + "\n";
    std::string accents;
    for (int i = 0; i < 5000; ++i)
        accents += "\u00e9";
    // 5000 accents of two bytes plus "y" make 10001 bytes. With an even tail size the tail starts
    // at an odd offset, which is the second byte of an accent. The expected text therefore starts
    // one byte later, at the next whole character. This needs a tail that is even and shorter than
    // 10001 bytes.
    accents += "y";  // an odd length, so the tail begins inside an accent
    struct Case {
        const char* what;
        json::Array steps;
        std::string error;
    };
    const Case cases[] = {
        {"exactly the tail",
         {json::Object{{"stderr", fits}}, json::Object{{"exit", 3}}},
         status + std::string(core::trim(fits))},
        {"more than the tail",
         {json::Object{{"stderr", numbered}}, json::Object{{"exit", 3}}},
         status + std::string(core::trim(std::string_view(numbered).substr(
                      numbered.size() - proc::stderr_tail_bytes)))},
        {"a tail beginning inside a character",
         {json::Object{{"stderr", accents}}, json::Object{{"exit", 3}}},
         status + accents.substr(accents.size() - proc::stderr_tail_bytes + 1)},
        {"a bad byte long before the end",
         {json::Object{{"stderr_hex", "ff"}}, json::Object{{"stderr", numbered}},
          write_in_run("run.json", "{}")},
         "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        set_worker(c.steps);
        auto outcome = execute_run(serve_bundle());
        ASSERT_FALSE(outcome.result.ok()) << c.what;
        // Compared whole, shown short: the texts run to kilobytes.
        const std::string& got = outcome.result.error().message();
        EXPECT_EQ(got.size(), c.error.size()) << c.what;
        EXPECT_TRUE(got == c.error) << c.what << ": begins " << got.substr(0, 80);
    }
}

// The dispatcher's receiving end gone: the next event fails the run.
TEST_F(WorkerTest, ClosedEventReceiverFailsTheRun) {
    // "1" is a valid event, and the worker then hangs, so what ends the run is the failed delivery
    // and not bad output or an exit.
    set_worker({json::Object{{"stdout", "1\n"}}, json::Object{{"hang", true}}});
    auto ctx = engine_context();
    auto files = serve_bundle();
    auto task = [&]() -> asio::awaitable<core::Result<GraphRunOutput>> {
        auto [events, inbox] = rt::make_channel<json::Value>();
        // Closed before execute() starts, so the very first event finds no receiver. With nothing
        // to read, this test needs no second coroutine beside the run.
        inbox.close();
        ctx.engine_env.quorvane_bin = test::fake_engine_path();
        std::string job = "job-1";
        std::string base = server_.url("/up");
        rt::CancelReceiver never;
        co_return co_await execute(ctx, job, files, base, std::move(events), std::move(never));
    };
    auto r = run(task());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "graph event receiver closed");
}

// Failures before and at the start of the worker: a bad id touches nothing; an engine that
// cannot be started names it.
TEST_F(WorkerTest, RequestAndStartFailures) {
    // The space makes the id invalid. The id becomes a folder name in the workspace path, and the
    // check comes before any download.
    auto bad = execute_run({}, std::nullopt, "bad id");
    EXPECT_EQ(bad.result.error().message(), "invalid graph job id");
    EXPECT_TRUE(server_.requests().empty());

    // The bundle is still served, as it is fetched before the engine is started. The message stays
    // general, and the underlying reason is kept as the error's cause.
    auto missing = execute_run(serve_bundle(), std::nullopt, "job-1",
                               (scratch_.path() / "no-engine").string());
    ASSERT_FALSE(missing.result.ok());
    EXPECT_EQ(missing.result.error().message(), "failed to start quor.vane graph worker");
    ASSERT_NE(missing.result.error().cause(), nullptr);
    EXPECT_FALSE(fs::exists(workspace()));
}

}  // namespace
}  // namespace node::graph
