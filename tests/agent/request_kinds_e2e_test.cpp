// The request kinds end to end: a real relay connection to the fake relay, the stand-in engine
// (and graph worker), the stand-in plug-in and the fake HTTP servers for inputs and uploads, all on
// loopback. Each test sends the relay's frames and reads what the node answers.

#include "agent/agent_fixture.hpp"
#include "agent/connection.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/json_reader.hpp"
#include "fakes/fake_engine.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/fake_plugin.hpp"
#include "fakes/fake_relay.hpp"
#include "fakes/test_ca.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace node::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = core::json;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using fakes::FakeReply;
using testing::RecordingSink;
using testing::TempFolder;

constexpr auto kWait = 20s;

std::string jstr(const std::string& s) {
    return json::to_text(json::Value(s));
}

json::Value parse(const std::string& text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(v).value() : json::Value();
}

std::string type_of(const std::string& frame) {
    auto v = json::parse_value(frame);
    if (!v || !v->is_object())
        return {};
    auto it = v->object().find("type");
    return it == v->object().end() ? std::string() : it->second.as_string();
}

std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// True once no process with this id exists any more (reaped, not merely dead).
bool process_gone(const fs::path& pid_file) {
    std::ifstream in(pid_file);
    long pid = 0;
    if (!(in >> pid) || pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

class RequestKindsEndToEnd : public ::testing::Test {
protected:
    RequestKindsEndToEnd() {
        app_ = testing::test_app(tmp_.path(), sink_);
        app_->engine_env.quorvane_bin = node::test::fake_engine_path();
        engine_.export_env();
        app_->graph_child_env = engine_.env();
        app_->graph_env = graph::Environment::fixed(
            {{"QUORVANE_NODE_GRAPH_CACHE", (tmp_.path() / "cache").string()}}, tmp_.path());
        app_->extra_ca_pem = ca_.cert_pem();
        node::test::FakePlugins::install(tmp_.path() / "plugins", "quor-up");
        app_->plugin_options.path_var = (tmp_.path() / "plugins").string();
        app_->plugin_options.child_env = plugins_.env();
        app_->plugin_options.timings.plugin_manifest_query = 10s;
        config_.relay_url = relay_.url("/agent");
        config_.token_path = testing::signed_in(tmp_.path());
        config_.device_name = "test-node";
        config_.device_id = "dev-1";
    }

    // Runs one connection while `script` talks to it; the script ends the connection (relay
    // close) when it is done, and the test waits for the connection's teardown.
    template <typename Script>
    void serve(Script script) {
        auto connection = [this]() -> asio::awaitable<void> {
            served_ = co_await connect_and_serve(app_, config_, "dev-1", gate_, stop_.subscribe());
        };
        auto talk = [this, &script]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await relay_.wait_received(1, kWait)) << "no hello";
            co_await script();
            relay_.close();
        };
        run(connection() && talk());
    }

    // Runs `task` on the test's io_context until it ends (tasks the connection left behind run
    // meanwhile).
    void run(asio::awaitable<void> task) { node::testing::run_task(ioc_, std::move(task), 60s); }

    // The next frame of `type` after those already taken, waiting for it.
    asio::awaitable<std::string> next(std::string type) {
        for (;;) {
            auto frames = relay_.received();
            for (; cursor_ < frames.size(); ++cursor_) {
                if (type_of(frames[cursor_]) == type)
                    co_return frames[cursor_++];
            }
            bool more = co_await relay_.wait_received(frames.size() + 1, kWait);
            if (!more) {
                ADD_FAILURE() << "no " << type << " frame";
                co_return std::string();
            }
        }
    }

    // The next frame of `type` or of `other` after those already taken, waiting for it.
    asio::awaitable<std::string> next_of(std::string type, std::string other) {
        for (;;) {
            auto frames = relay_.received();
            for (; cursor_ < frames.size(); ++cursor_) {
                const std::string found = type_of(frames[cursor_]);
                if (found == type || found == other)
                    co_return frames[cursor_++];
            }
            bool more = co_await relay_.wait_received(frames.size() + 1, kWait);
            if (!more) {
                ADD_FAILURE() << "no " << type << " frame";
                co_return std::string();
            }
        }
    }

    // Every frame of `type` received so far.
    std::vector<std::string> all(const std::string& type) const {
        std::vector<std::string> out;
        for (const auto& f : relay_.received())
            if (type_of(f) == type)
                out.push_back(f);
        return out;
    }

    asio::awaitable<void> wait_gate_idle() {
        auto watch = gate_.subscribe();
        auto until = std::chrono::steady_clock::now() + kWait;
        while (!gate_.current().owner.empty() && std::chrono::steady_clock::now() < until)
            co_await (watch.changed() || rt::sleep(50ms));
        EXPECT_TRUE(gate_.current().owner.empty()) << "the gate stayed held";
    }

    // Child processes are reaped in the background; give that a bounded moment.
    asio::awaitable<bool> wait_gone(fs::path pid_file) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (!process_gone(pid_file)) {
            if (std::chrono::steady_clock::now() > until)
                co_return false;
            co_await rt::sleep(20ms);
        }
        co_return true;
    }

    std::vector<std::string> job_events() const {
        std::vector<std::string> out;
        for (const auto& e : sink_->events())
            if (e.name == "node:job")
                out.push_back(e.payload);
        return out;
    }

    fs::path pid_file(const std::string& name) const { return tmp_.path() / (name + ".pid"); }

    // How often the graph worker has been started.
    std::size_t worker_runs() const {
        std::size_t n = 0;
        for (const auto& call : engine_.calls())
            n += call.size() > 2 && call[0] == "graph" && call[1] == "worker" &&
                 call[2] == "execute";
        return n;
    }

    TempFolder tmp_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<agent::RelayApp> app_;
    asio::io_context ioc_;
    fakes::FakeRelay relay_{ioc_};
    fakes::FakeHttpServer http_{ioc_};
    fakes::TestCa ca_ = fakes::TestCa::make();
    fakes::FakeHttpServer https_{ioc_, ca_.issue({"127.0.0.1"})};
    node::test::FakeEngine engine_{"[]"};
    node::test::FakePlugins plugins_;
    work_gate::DeviceWorkGate gate_;
    rt::WatchSender<bool> stop_{false};
    NodeConfig config_;
    core::Status served_ = core::Error("not served");
    std::size_t cursor_ = 0;
};

const char* image_scenario = R"js([
  {"when": ["image", "generate", "--help"], "do": [{"stdout": "usage: [--progress-json]\n"}]},
  {"when": ["image", "generate"], "do": [
    {"stderr": "Generating (1/2)\n"}, {"stderr": "Generating (2/2)\n"},
    {"write": {"after": "--output", "text": "PNG"}}]},
  {"when": [], "do": [{"exit": 2}]}
])js";

std::string job_frame(const std::string& id, const std::string& upload_url, bool direct) {
    return R"({"type":"job","job_id":")" + id + R"(","client_id":"c1","owner_user_id":"u1",)" +
           R"("upload_url":)" + jstr(upload_url) + R"(,"direct_image":)" +
           (direct ? "true" : "false") +
           R"(,"request":{"kind":"image","prompt":"a cat","width":64,"height":64,"steps":2,"seed":5}})";
}

// An image job reports its progress, uploads its output with its content type and answers with
// the upload's URL; the console sees it start and end.
TEST_F(RequestKindsEndToEnd, ImageJobWithProgressIsUploaded) {
    engine_.set_scenario(image_scenario);
    http_.push(FakeReply::ok(R"({"media_url":"http://cdn.test/m.png"})"));
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(job_frame("j1", http_.url("/up/j1?sig=s"), false));
        std::string first = co_await next("progress");
        EXPECT_EQ(first, R"({"type":"progress","job_id":"j1","step":0,"total_steps":2})");
        auto result = parse(co_await next("result"));
        EXPECT_TRUE(result.object().at("success").as_bool());
        EXPECT_EQ(result.object().at("media_url").as_string(), "http://cdn.test/m.png");
        EXPECT_EQ(result.object().at("image_url").as_string(), "http://cdn.test/m.png");
        EXPECT_EQ(result.object().at("seed").as_u64(), 5u);
        co_await wait_gate_idle();
    });
    // Every progress came before the result.
    auto frames = relay_.received();
    std::size_t result_at = 0, last_progress = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (type_of(frames[i]) == "result")
            result_at = i;
        if (type_of(frames[i]) == "progress")
            last_progress = i;
    }
    EXPECT_LT(last_progress, result_at);
    EXPECT_GE(all("progress").size(), 2u);
    ASSERT_EQ(http_.requests().size(), 1u);
    EXPECT_EQ(http_.requests()[0].method, "POST");
    EXPECT_EQ(http_.requests()[0].target, "/up/j1?sig=s");
    EXPECT_EQ(http_.requests()[0].header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(http_.requests()[0].body, "PNG");
    EXPECT_EQ(
        job_events(),
        (std::vector<std::string>{
            R"({"client_id":"c1","job_id":"j1","kind":"image","model":null,"prompt":"a cat","state":"started"})",
            R"({"job_id":"j1","kind":"image","state":"done"})"}));
}

TEST_F(RequestKindsEndToEnd, DirectImageTravelsInline) {
    engine_.set_scenario(image_scenario);
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(job_frame("j2", http_.url("/up/j2"), true));
        auto result = parse(co_await next("result"));
        EXPECT_TRUE(result.object().at("success").as_bool());
        EXPECT_EQ(result.object().at("image_data").as_string(), core::encode_base64("PNG"));
        EXPECT_EQ(result.object().at("media_data").as_string(), core::encode_base64("PNG"));
        EXPECT_EQ(result.object().count("image_url"), 0u);
    });
    EXPECT_TRUE(http_.requests().empty()) << "a direct image is never uploaded";
}

// Chat and embeddings: one engine run each, one reply each.
TEST_F(RequestKindsEndToEnd, ChatAndEmbeddings) {
    engine_.set_scenario(R"js([
      {"when": ["text", "chat"], "do": [{"stdout": "  hi there \n"}]},
      {"when": ["text", "embed"], "do": [{"stdout": "[[0.5, 0.25]]\n"}]},
      {"when": [], "do": [{"exit": 2}]}])js");
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(
            R"({"type":"chat_request","chat_id":"h1","client_id":"c1","messages":[{"role":"user","content":"hello"}]})");
        EXPECT_EQ(co_await next("chat_response"),
                  R"({"type":"chat_response","chat_id":"h1","response":"hi there"})");
        relay_.send_text(
            R"({"type":"embed_request","embed_id":"e1","owner_user_id":"u1","request":{"texts":["a"],"model":"text-embed-qwen3-0.6b"}})");
        EXPECT_EQ(
            co_await next("embed_response"),
            R"({"type":"embed_response","embed_id":"e1","owner_user_id":"u1","model":"text-embed-qwen3-0.6b","dimensions":2,"data":[{"index":0,"embedding":[0.5,0.25]}]})");
        co_await wait_gate_idle();
    });
}

// A transcription downloads its audio (the console sees the URL without its signature), hands
// the verified file to the engine and answers with the transcript.
TEST_F(RequestKindsEndToEnd, TranscriptionWithItsDownload) {
    engine_.set_scenario(R"js([
      {"when": ["speech", "transcribe"], "do": [{"stdout": " the words \n"}]},
      {"when": [], "do": [{"exit": 2}]}])js");
    http_.push(FakeReply::ok("RIFF" + le32(4 + 8) + "WAVE" + std::string(8, 'd')));
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(
            R"({"type":"asr_request","asr_id":"a1","client_id":"c1","owner_user_id":"u1","request":{"audio_url":)" +
            jstr(http_.url("/audio.wav?sig=secret")) + "}}");
        auto response = parse(co_await next("asr_response"));
        EXPECT_EQ(response.object().at("text").as_string(), "the words");
        co_await wait_gate_idle();
    });
    ASSERT_EQ(http_.requests().size(), 1u);
    EXPECT_EQ(http_.requests()[0].target, "/audio.wav?sig=secret");
    auto events = job_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(parse(events[0]).object().at("prompt").as_string(), http_.url("/audio.wav"));
    // The work folder is gone after a successful transcription.
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "quor-vane-node" / "asr"));
}

// A tool request tells the relay the plug-in is starting, runs it and reports its uploaded
// artifact with the plug-in's output.
TEST_F(RequestKindsEndToEnd, ToolRequestWithAStandInPlugin) {
    auto ws = tmp_.path() / "quor-vane-node" / "tools" / "t1";
    plugins_.set_scenario(
        R"({"quor-up": [{"when": ["run"], "do": [{"write": {"after": "--output-dir", "join": "out/result.png", "text": "PNG"}}, {"stdout": )" +
        jstr(R"({"tool": "up", "artifacts": {"items": [{"path": )" +
             jstr((ws / "out" / "result.png").string()) + R"(}]}})") +
        "}]}]}");
    http_.push(FakeReply::ok(R"({"url": "http://cdn.test/result"})"));
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(
            R"({"type":"tool_request","tool_id":"t1","client_id":"c1","owner_user_id":"u1","upload_url_base":)" +
            jstr(http_.url("/tools/t1/")) + R"(,"request":{"plugin":"quor-up","command":"run"}})");
        EXPECT_EQ(
            co_await next("tool_progress"),
            R"({"type":"tool_progress","tool_id":"t1","step":0,"total_steps":1,"message":"running plugin"})");
        auto result = parse(co_await next("tool_result"));
        const auto& artifacts = result.object().at("artifacts").array();
        EXPECT_EQ(artifacts.size(), 1u);
        if (!artifacts.empty()) {
            EXPECT_EQ(artifacts[0].object().at("url").as_string(), "http://cdn.test/result");
        }
        EXPECT_EQ(result.object().at("summary"), parse(R"({"tool":"up"})"));
        co_await wait_gate_idle();
    });
    EXPECT_TRUE(all("tool_error").empty());
}

// Every other transfer made for a request keeps going without a cancel, but one that stalls fails
// at the inactivity limit with its kind's error reply, naming the file and never the URL's query.
TEST_F(RequestKindsEndToEnd, StalledTransfersFailNamingTheirFile) {
    app_->timings.http_inactivity = 300ms;
    app_->plugin_options.timings.http_inactivity = 300ms;
    app_->plugin_options.extra_ca_pem = ca_.cert_pem();
    engine_.set_scenario(image_scenario);
    const auto ws = tmp_.path() / "quor-vane-node" / "tools" / "t2";
    plugins_.set_scenario(
        R"({"quor-up": [{"when": ["run"], "do": [{"write": {"after": "--output-dir", "join": "out/result.png", "text": "PNG"}}, {"stdout": )" +
        jstr(R"({"tool": "up", "artifacts": {"items": [{"path": )" +
             jstr((ws / "out" / "result.png").string()) + R"(}]}})") +
        "}]}]}");
    auto timed_out = [](const fakes::FakeHttpServer& server) {
        return ": HTTP request to " + server.url("") + " timed out";
    };
    auto image_job = [](const std::string& id, const std::string& upload_url,
                        const std::string& input) {
        return R"({"type":"job","job_id":")" + id +
               R"(","client_id":"c1","owner_user_id":"u1","upload_url":)" + jstr(upload_url) +
               R"(,"direct_image":false,"request":{"kind":"image","prompt":"a cat","width":64,"height":64)" +
               (input.empty() ? std::string() : R"(,"input_image_url":)" + jstr(input)) + "}}";
    };
    auto tool = [](const std::string& id, const std::string& base, const std::string& assets) {
        return R"({"type":"tool_request","tool_id":")" + id +
               R"(","client_id":"c1","owner_user_id":"u1","upload_url_base":)" + jstr(base) +
               R"(,"request":{"plugin":"quor-up","command":"run","assets":)" + assets + "}}";
    };
    struct Case {
        const char* what;
        fakes::FakeHttpServer& server;
        FakeReply reply;
        std::string frame;
        std::string reply_type;
        std::string error;
    };
    const Case cases[] = {
        {"media job input", http_, FakeReply::stall_body("PNG", 100),
         image_job("j1", http_.url("/upload/j1?sig=secret"), http_.url("/in/cat.png?sig=secret")),
         "result", "download " + http_.url("/in/cat.png") + " failed" + timed_out(http_)},
        {"media job output upload", http_, FakeReply::stall(),
         image_job("j2", http_.url("/upload/j2?sig=secret"), ""), "result",
         "post-generation: upload failed for j2.png" + timed_out(http_)},
        {"transcription audio", http_, FakeReply::stall_body("RIFF", 100),
         R"({"type":"asr_request","asr_id":"a1","client_id":"c1","owner_user_id":"u1","request":{"audio_url":)" +
             jstr(http_.url("/audio.wav?sig=secret")) + "}}",
         "asr_error", "ASR download failed for " + http_.url("/audio.wav") + timed_out(http_)},
        {"tool input asset", https_, FakeReply::stall_body("abc", 100),
         tool("t1", http_.url("/tools/t1"),
              R"([{"name":"photo one.png","url":)" + jstr(https_.url("/assets/1?sig=secret")) +
                  "}]"),
         "tool_error",
         "tool input asset 0 download failed for 001-photo_one.png" + timed_out(https_)},
        {"tool artifact upload", http_, FakeReply::stall(),
         tool("t2", http_.url("/tools/t2"), "[]"), "tool_error",
         "tool artifact upload failed for result.png" + timed_out(http_)},
    };
    serve([&]() -> asio::awaitable<void> {
        for (const Case& c : cases) {
            c.server.push(c.reply);
            relay_.send_text(c.frame);
            auto answer = parse(co_await next(c.reply_type));
            const auto& error = answer.object().at("error").as_string();
            EXPECT_EQ(error, c.error) << c.what;
            EXPECT_EQ(error.find("sig="), std::string::npos) << c.what;
            co_await wait_gate_idle();
        }
    });
}

// A reply that comes after the relay has gone meets a closed queue: one "channel closed" error
// line, no end event, and the gate is free again.
TEST_F(RequestKindsEndToEnd, ReplyAfterTheRelayLeftIsOneLogLine) {
    engine_.set_scenario(R"js([
      {"when": ["text", "chat"], "do": [{"sleep_ms": 300}, {"stdout": "late\n"}]},
      {"when": [], "do": [{"exit": 2}]}])js");
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(
            R"({"type":"chat_request","chat_id":"h1","messages":[{"role":"user","content":"hi"}]})");
        while (gate_.current().activity != "h1")
            co_await rt::sleep(5ms);
    });
    auto closed_lines = [&] {
        std::size_t n = 0;
        for (const auto& line : sink_->lines())
            if (line == R"(node:log {"level":"error","message":"channel closed"})")
                ++n;
        return n;
    };
    run([&]() -> asio::awaitable<void> {
        co_await wait_gate_idle();
        auto until = std::chrono::steady_clock::now() + kWait;
        while (closed_lines() == 0 && std::chrono::steady_clock::now() < until)
            co_await rt::sleep(10ms);
    }());
    EXPECT_EQ(closed_lines(), 1u);
    EXPECT_EQ(
        job_events(),
        std::vector<std::string>{
            R"({"client_id":"","job_id":"h1","kind":"text","model":null,"prompt":"hi","state":"started"})"});
    EXPECT_TRUE(all("chat_response").empty());
}

// Ids that could name a path keep the runners' own rules: the kind's error reply with their
// text, and nothing written outside the work folders.
TEST_F(RequestKindsEndToEnd, PathLikeIdsGetTheKindsErrorReply) {
    engine_.set_scenario(image_scenario);
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(job_frame("../escape", http_.url("/up/x"), false));
        auto result = parse(co_await next("result"));
        EXPECT_FALSE(result.object().at("success").as_bool());
        EXPECT_EQ(result.object().at("error").as_string().rfind("invalid job id \"../escape\"", 0),
                  0u)
            << result.object().at("error").as_string();
        relay_.send_text(
            R"({"type":"tool_request","tool_id":"a/../../b","owner_user_id":"u1","upload_url_base":)" +
            jstr(http_.url("/tools/")) + R"(,"request":{"plugin":"quor-up","command":"run"}})");
        EXPECT_EQ(
            co_await next("tool_error"),
            R"({"type":"tool_error","tool_id":"a/../../b","owner_user_id":"u1","error":"invalid tool id \"a/../../b\": it must be usable as one folder name"})");
        co_await wait_gate_idle();
    });
    EXPECT_FALSE(fs::exists(tmp_.path() / "escape.png"));
    EXPECT_TRUE(http_.requests().empty());
    for (const auto& call : engine_.calls())
        EXPECT_FALSE(call.size() > 1 && call[0] == "image" && call[1] == "generate" &&
                     (call.size() < 3 || call[2] != "--help"))
            << "the engine ran for a refused job";
}

// The four description files of a graph bundle, served over HTTPS in the order they are fetched.
std::string serve_bundle(fakes::FakeHttpServer& server) {
    std::string files = "[";
    for (const char* name : {"job.json", "graph.json", "inputs.json", "assets.json"}) {
        std::string content = std::string("{\"name\":\"") + name + "\"}";
        server.push(FakeReply::ok(content));
        if (files.size() > 1)
            files += ",";
        files += R"({"path":")" + std::string(name) + R"(","url":)" +
                 jstr(server.url(std::string("/bundle/") + name)) + R"(,"sha256":")" +
                 core::sha256_hex(content) + R"(","size_bytes":)" + std::to_string(content.size()) +
                 "}";
    }
    return files + "]";
}

std::string hanging_worker(const fs::path& pid) {
    return R"js([
      {"when": ["graph", "worker", "execute"], "do": [
        {"stdout": "{\"step\":1}\n"}, {"write_pid": )js" +
           jstr(pid.string()) + R"js(}, {"hang": true}]},
      {"when": ["graph", "worker", "cancel"], "do": [{"exit": 0}]},
      {"when": [], "do": [{"exit": 2}]}])js";
}

std::string graph_frame(const std::string& id, const std::string& files, const std::string& base) {
    return R"({"type":"graph_request","job_id":")" + id +
           R"(","client_id":"c1","owner_user_id":"u1","bundle_files":)" + files +
           R"(,"upload_url_base":)" + jstr(base) + "}";
}

// A graph run forwards its worker's events; a cancel stops the worker and ends the run with the
// runner's cancellation text.
TEST_F(RequestKindsEndToEnd, GraphRunForwardsEventsAndCancels) {
    engine_.set_scenario(hanging_worker(pid_file("worker")));
    std::string files = serve_bundle(https_);
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(graph_frame("g1", files, https_.url("/up/g1")));
        EXPECT_EQ(
            co_await next("graph_event"),
            R"({"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"step":1}})");
        relay_.send_text(R"({"type":"graph_cancel","job_id":"g1"})");
        EXPECT_EQ(
            co_await next("graph_error"),
            R"({"type":"graph_error","job_id":"g1","owner_user_id":"u1","error":"graph job cancelled"})");
        co_await wait_gate_idle();
        EXPECT_TRUE(co_await wait_gone(pid_file("worker"))) << "the worker is still there";
    });
    EXPECT_EQ(job_events(),
              std::vector<std::string>{
                  R"({"client_id":"c1","job_id":"g1","kind":"graph","state":"started"})"});
}

// When another user has made the shared work folder, media jobs, transcriptions, graph runs and
// tool runs all work in this user's own folder instead, and the other user's folder is left as it
// was.
TEST_F(RequestKindsEndToEnd, AnotherUsersSharedFolderLeavesEveryKindWorking) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    const fs::path shared = tmp_.path() / "quor-vane-node";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 4242, 4242), 0);
    const fs::path own = tmp_.path() / ("quor-vane-node-" + std::to_string(::geteuid()));

    engine_.set_scenario(R"js([
      {"when": ["image", "generate", "--help"], "do": [{"stdout": "usage: [--progress-json]\n"}]},
      {"when": ["image", "generate"], "do": [{"write": {"after": "--output", "text": "PNG"}}]},
      {"when": ["speech", "transcribe"], "do": [{"stdout": " the words \n"}]},
      {"when": ["graph", "worker", "execute"], "do": [
        {"stdout": "{\"step\":1}\n"}, {"write_pid": )js" +
                         jstr(pid_file("worker").string()) + R"js(}, {"hang": true}]},
      {"when": ["graph", "worker", "cancel"], "do": [{"exit": 0}]},
      {"when": [], "do": [{"exit": 2}]}])js");
    const fs::path tool_ws = own / "tools" / "t1";
    plugins_.set_scenario(
        R"({"quor-up": [{"when": ["run"], "do": [{"write": {"after": "--output-dir", "join": "out/result.png", "text": "PNG"}}, {"stdout": )" +
        jstr(R"({"tool": "up", "artifacts": {"items": [{"path": )" +
             jstr((tool_ws / "out" / "result.png").string()) + R"(}]}})") +
        "}]}]}");
    http_.push(FakeReply::ok("RIFF" + le32(4 + 8) + "WAVE" + std::string(8, 'd')));
    http_.push(FakeReply::ok(R"({"url": "http://cdn.test/result"})"));
    std::string bundle = serve_bundle(https_);

    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(job_frame("j1", http_.url("/up/j1"), true));
        std::string job = co_await next("result");
        EXPECT_NE(job.find(R"("success":true)"), std::string::npos) << job;

        relay_.send_text(
            R"({"type":"asr_request","asr_id":"a1","client_id":"c1","owner_user_id":"u1","request":{"audio_url":)" +
            jstr(http_.url("/audio.wav")) + "}}");
        std::string asr = co_await next_of("asr_response", "asr_error");
        EXPECT_EQ(type_of(asr), "asr_response") << asr;

        relay_.send_text(graph_frame("g1", bundle, https_.url("/up/g1")));
        std::string graph = co_await next_of("graph_event", "graph_error");
        EXPECT_EQ(
            graph,
            R"({"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"step":1}})");
        if (type_of(graph) == "graph_event") {
            // The worker runs in its workspace; it is stopped rather than waited for.
            relay_.send_text(R"({"type":"graph_cancel","job_id":"g1"})");
            co_await next("graph_error");
            EXPECT_TRUE(co_await wait_gone(pid_file("worker"))) << "the worker is still there";
        }

        relay_.send_text(
            R"({"type":"tool_request","tool_id":"t1","client_id":"c1","owner_user_id":"u1","upload_url_base":)" +
            jstr(http_.url("/tools/t1/")) + R"(,"request":{"plugin":"quor-up","command":"run"}})");
        std::string tool = co_await next_of("tool_result", "tool_error");
        EXPECT_EQ(type_of(tool), "tool_result") << tool;
        co_await wait_gate_idle();
    });
    EXPECT_TRUE(fs::is_empty(shared)) << "something was written into the other user's folder";
    EXPECT_TRUE(fs::is_directory(own / "asr"));
    EXPECT_TRUE(fs::is_directory(own / "graphs"));
    EXPECT_TRUE(fs::is_directory(tool_ws));
}

// A worker that writes one declared image and its "run.json" and ends well.
std::string finishing_worker() {
    const std::string image = "PNG bytes";
    const std::string run_json = json::to_text(
        json::Object{{"outputs", json::Array{json::Object{{"path", "out.png"},
                                                          {"size_bytes", image.size()},
                                                          {"sha256", core::sha256_hex(image)},
                                                          {"name", "image"},
                                                          {"kind", "image"},
                                                          {"content_type", "image/png"}}}}});
    auto write = [](const std::string& name, const std::string& text) {
        return R"({"write": {"after": "--run-dir", "join": )" + jstr(name) + R"(, "text": )" +
               jstr(text) + "}}";
    };
    return R"([{"when": ["graph", "worker", "execute"], "do": [)" + write("out.png", image) + "," +
           write("run.json", run_json) + R"(]}, {"when": [], "do": [{"exit": 2}]}])";
}

// A graph run whose bundle download stalls (length announced, part of the body sent, then
// silence), or whose artifact upload stalls, ends at a "graph_cancel" with its usual
// "graph_error", and when the connection ends; either way the work gate comes free long before
// any limit of the transfer would end it, and no worker starts after a stalled download.
TEST_F(RequestKindsEndToEnd, StalledGraphTransfersEndAtCancelAndAtTheConnectionsEnd) {
    engine_.set_scenario(finishing_worker());
    struct Case {
        bool upload;     // else the bundle download stalls
        bool by_cancel;  // else the relay closes the connection
    };
    const Case cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "g" + std::to_string(++n);
        const std::string what = std::string(c.upload ? "upload" : "download") +
                                 (c.by_cancel ? ", graph_cancel" : ", connection end");
        const std::size_t before = https_.requests().size();
        const std::size_t executed = worker_runs();
        std::string files;
        if (c.upload) {
            files = serve_bundle(https_);
            https_.push(FakeReply::with_status(404));  // status of the image
            https_.push(FakeReply::stall());           // the image
        } else {
            const std::string job = R"({"name":"job.json"})";
            https_.push(FakeReply::stall_body(job.substr(0, 4), job.size()));
            files = R"([{"path":"job.json","url":)" + jstr(https_.url("/bundle/job.json")) +
                    R"(,"sha256":")" + core::sha256_hex(job) + R"(","size_bytes":)" +
                    std::to_string(job.size()) + "}]";
        }
        const std::size_t stalled_at = before + (c.upload ? 6 : 1);
        serve([&]() -> asio::awaitable<void> {
            relay_.send_text(graph_frame(id, files, https_.url("/up/" + id)));
            auto until = std::chrono::steady_clock::now() + kWait;
            while (https_.requests().size() < stalled_at &&
                   std::chrono::steady_clock::now() < until)
                co_await rt::sleep(10ms);
            co_await rt::sleep(50ms);
            if (!c.by_cancel)
                co_return;
            relay_.send_text(R"({"type":"graph_cancel","job_id":")" + id + R"("})");
            EXPECT_EQ(co_await next("graph_error"),
                      R"({"type":"graph_error","job_id":")" + id +
                          R"(","owner_user_id":"u1","error":"graph job cancelled"})")
                << what;
            co_await wait_gate_idle();
        });
        run(wait_gate_idle());
        EXPECT_EQ(https_.requests().size(), stalled_at) << what;
        EXPECT_EQ(worker_runs() - executed, c.upload ? 1u : 0u) << what;
    }
}

std::string preflight(const std::string& id, bool installed) {
    return jstr(R"({"result": {"models": [{"id": ")" + id + R"(", "installed": )" +
                (installed ? "true" : "false") + "}]}}");
}

// A model plan reports each phase, passes the licence acceptance to the pull, lists the
// installed models at the end; a cancel during a pull kills the pull and ends the plan.
TEST_F(RequestKindsEndToEnd, ModelPlanPhasesLicenceAndCancel) {
    engine_.set_scenario(R"js([
      {"when": ["model", "pull", "image-a", "--preflight"], "do": [{"stdout": )js" +
                         preflight("image-a", false) + R"js(}]},
      {"when": ["model", "pull", "image-a"], "do": [{"exit": 0}]},
      {"when": ["model", "pull", "image-b", "--preflight"], "do": [{"stdout": )js" +
                         preflight("image-b", false) + R"js(}]},
      {"when": ["model", "pull", "image-b"], "do": [{"write_pid": )js" +
                         jstr(pid_file("pull").string()) + R"js(}, {"hang": true}]},
      {"when": ["status", "--json"], "do": [{"stdout": "{\"installedModels\": [{\"id\": \"image-a\"}]}"}]},
      {"when": [], "do": [{"exit": 2}]}])js");
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(
            R"({"type":"model_plan_request","plan_id":"p1","attempt":3,"model_ids":["image-a"],"accept_model_licenses":true})");
        EXPECT_EQ(
            co_await next("model_plan_result"),
            R"({"type":"model_plan_result","plan_id":"p1","attempt":3,"results":[{"model_id":"image-a","state":"installed"}],"installed_model_ids":["image-a"]})");
        EXPECT_EQ(
            all("model_plan_event"),
            (std::vector<std::string>{
                R"({"type":"model_plan_event","plan_id":"p1","attempt":3,"model_id":"image-a","phase":"preflighting"})",
                R"({"type":"model_plan_event","plan_id":"p1","attempt":3,"model_id":"image-a","phase":"pulling"})",
                R"({"type":"model_plan_event","plan_id":"p1","attempt":3,"model_id":"image-a","phase":"installed"})"}));

        relay_.send_text(
            R"({"type":"model_plan_request","plan_id":"p2","attempt":1,"model_ids":["image-b","image-c"]})");
        std::string pulling;
        while (pulling.find(R"("phase":"pulling")") == std::string::npos)
            pulling = co_await next("model_plan_event");
        // The pull has started once its pid is written.
        while (!fs::exists(pid_file("pull")))
            co_await rt::sleep(10ms);
        relay_.send_text(R"({"type":"model_plan_cancel","plan_id":"p2"})");
        EXPECT_EQ(
            co_await next("model_plan_result"),
            R"({"type":"model_plan_result","plan_id":"p2","attempt":1,"results":[{"model_id":"image-b","state":"cancelled","error":"model plan cancelled"},{"model_id":"image-c","state":"cancelled","error":"Model plan cancelled"}],"installed_model_ids":["image-a"]})");
        co_await wait_gate_idle();
        EXPECT_TRUE(co_await wait_gone(pid_file("pull"))) << "the cancelled pull is still there";
    });
    bool accepted = false;
    for (const auto& call : engine_.calls())
        if (call == std::vector<std::string>{"model", "pull", "image-a", "--quiet",
                                             "--accept-model-license"})
            accepted = true;
    EXPECT_TRUE(accepted) << "the licence acceptance did not reach the pull";
    EXPECT_EQ(job_events().at(0),
              R"({"job_id":"p1","kind":"model-plan","model_count":1,"state":"started"})");
}

// The relay closes while a graph runs and a plan waits for the gate behind it: both are
// cancelled, their tasks end, the gate comes free and no child process is left.
TEST_F(RequestKindsEndToEnd, RelayCloseCancelsGraphAndPlan) {
    engine_.set_scenario(hanging_worker(pid_file("worker")));
    std::string files = serve_bundle(https_);
    serve([&]() -> asio::awaitable<void> {
        relay_.send_text(graph_frame("g1", files, https_.url("/up/g1")));
        co_await next("graph_event");
        relay_.send_text(
            R"({"type":"model_plan_request","plan_id":"p1","attempt":1,"model_ids":["image-a"]})");
        // Frames are taken in order: once this is answered the plan is registered and waits.
        relay_.send_text(R"({"type":"inventory_request"})");
        co_await next("inventory_update");
    });
    // The connection has gone; the graph run ends as cancelled, then the plan gets the gate and
    // ends before its first model, and neither message reaches anybody.
    run([&]() -> asio::awaitable<void> {
        co_await wait_gate_idle();
        EXPECT_TRUE(co_await wait_gone(pid_file("worker"))) << "the worker is still there";
    }());
    EXPECT_TRUE(all("graph_error").empty());
    EXPECT_TRUE(all("model_plan_result").empty());
    for (const auto& call : engine_.calls())
        EXPECT_FALSE(call.size() > 1 && call[0] == "model" && call[1] == "pull")
            << "the cancelled plan ran a pre-flight or pull";
    auto events = job_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1],
              R"({"job_id":"p1","kind":"model-plan","model_count":1,"state":"started"})");
}

}  // namespace
}  // namespace node::agent
