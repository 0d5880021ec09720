// Relay texts that become arguments of the engine or of a plug-in: a text holding a NUL byte cannot
// reach the program whole, so the request ends with its own kind's error reply and the program is
// never started with the text cut short. Each frame goes through the dispatcher of a connection
// whose runners are the real ones, with the stand-in engine, the stand-in plug-in, the live
// transcription registry and a fake HTTP server for the audio download.

#include "agent/agent_fixture.hpp"
#include "agent/dispatcher.hpp"
#include "asr_stream/live_asr_sessions.hpp"
#include "fakes/fake_engine.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/fake_plugin.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace node::agent {
namespace {

using fakes::FakeReply;
using testing::RecordingSink;
using testing::TempFolder;

// A download the container check accepts (a RIFF/WAVE header of 12 bytes declaring 8 more), so a
// transcription reaches its engine run.
std::string tiny_wav() {
    return std::string("RIFF\x0c\0\0\0WAVE", 12) + std::string(8, 'd');
}

class ArgumentTexts : public ::testing::Test {
protected:
    ArgumentTexts() {
        app_ = testing::test_app(tmp_.path(), sink_);
        app_->engine_env.quorvane_bin = node::test::fake_engine_path();
        engine_.export_env();
        node::test::FakePlugins::install(tmp_.path() / "plugins", "quor-up");
        app_->plugin_options.path_var = (tmp_.path() / "plugins").string();
        app_->plugin_options.child_env = plugins_.env();
        auto [tx, rx] = rt::make_channel<run_context::OutgoingFrame>();
        queue_ = std::move(rx);
        asr_stream::LiveOptions live;
        live.engine_env = app_->engine_env;
        ctx_ = ConnectionContext{app_,
                                 tx,
                                 std::make_shared<CancelMap>(),
                                 std::make_shared<CancelMap>(),
                                 {},
                                 gate_,
                                 std::make_shared<asr_stream::LiveAsrSessions>(gate_, tx, live)};
    }

    // Dispatches one frame to its end and returns every frame queued for the relay meanwhile.
    std::vector<std::string> dispatch(std::string text) {
        auto status = node::testing::run_task(ioc_, handle_server_message(ctx_, std::move(text)));
        EXPECT_TRUE(status.ok()) << status.error().message();
        return testing::take_frames(queue_);
    }

    TempFolder tmp_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<agent::RelayApp> app_;
    boost::asio::io_context ioc_;
    fakes::FakeHttpServer http_{ioc_};
    // Every engine call fails: only the image job's look at the engine's help may run at all.
    node::test::FakeEngine engine_{R"([{"when": [], "do": [{"exit": 2}]}])"};
    node::test::FakePlugins plugins_;
    work_gate::DeviceWorkGate gate_;
    run_context::OutgoingReceiver queue_;
    ConnectionContext ctx_;
};

// Every text slot that becomes an argument, with a NUL byte in it: the kind's error reply names
// the argument, and neither the engine nor the plug-in runs with a cut text.
TEST_F(ArgumentTexts, ANulByteGetsTheKindsErrorReply) {
    struct Case {
        std::string slot;
        std::string frame;  // "AUDIO" stands for the audio URL of the fake server
        std::string reply;  // the last frame the relay receives
    };
    const std::string job_head =
        R"({"type":"job","job_id":"j1","client_id":"c1","owner_user_id":"u1","upload_url":"http://127.0.0.1:9/up","request":)";
    const std::string job_failed =
        R"({"type":"result","job_id":"j1","owner_user_id":"u1","success":false,)";
    const std::string asr_head =
        R"({"type":"asr_request","asr_id":"a1","owner_user_id":"u1","request":{"audio_url":"AUDIO",)";
    const std::string tool_head =
        R"({"type":"tool_request","tool_id":"t1","owner_user_id":"u1","upload_url_base":"http://127.0.0.1:9/t/","request":{"plugin":"quor-up",)";
    const std::string session = "0123abcd-4567-89ef-aaaa-0123456789ab";
    const std::vector<Case> cases = {
        {"image prompt",
         job_head + R"({"kind":"image","prompt":"a\u0000b","width":64,"height":64}})",
         job_failed + R"("output_kind":"image","error":"argument 4 holds a NUL byte"})"},
        {"music prompt", job_head + R"({"kind":"music","prompt":"a\u0000b","width":0,"height":0}})",
         job_failed + R"("output_kind":"music","error":"argument 3 holds a NUL byte"})"},
        {"job model",
         job_head +
             R"({"kind":"image","prompt":"a cat","model":"m\u0000x","width":64,"height":64}})",
         job_failed + R"("output_kind":"image","error":"argument 6 holds a NUL byte"})"},
        {"negative prompt",
         job_head +
             R"({"kind":"image","prompt":"a cat","negative_prompt":"dog\u0000","width":64,"height":64}})",
         job_failed + R"("output_kind":"image","error":"argument 14 holds a NUL byte"})"},
        {"lyrics",
         job_head +
             R"({"kind":"music","prompt":"a song","lyrics":"la\u0000la","width":0,"height":0}})",
         job_failed + R"("output_kind":"music","error":"argument 10 holds a NUL byte"})"},
        {"chat content",
         R"({"type":"chat_request","chat_id":"h1","messages":[{"role":"user","content":"a\u0000b"}]})",
         R"({"type":"chat_error","chat_id":"h1","error":"argument 4 holds a NUL byte"})"},
        {"chat model",
         R"({"type":"chat_request","chat_id":"h1","model":"m\u0000","messages":[{"role":"user","content":"hi"}]})",
         R"({"type":"chat_error","chat_id":"h1","error":"argument 7 holds a NUL byte"})"},
        {"embed texts",
         R"({"type":"embed_request","embed_id":"e1","owner_user_id":"u1","request":{"texts":["fine","a\u0000b"],"model":"em"}})",
         R"({"type":"embed_error","embed_id":"e1","owner_user_id":"u1","error":"argument 7 holds a NUL byte"})"},
        {"embed model",
         R"({"type":"embed_request","embed_id":"e1","owner_user_id":"u1","request":{"texts":["fine"],"model":"e\u0000m"}})",
         R"({"type":"embed_error","embed_id":"e1","owner_user_id":"u1","error":"argument 4 holds a NUL byte"})"},
        {"transcription language", asr_head + R"("language":"en\u0000"}})",
         R"({"type":"asr_error","asr_id":"a1","owner_user_id":"u1","error":"argument 10 holds a NUL byte"})"},
        {"transcription task", asr_head + R"("task":"transcribe\u0000translate"}})",
         R"({"type":"asr_error","asr_id":"a1","owner_user_id":"u1","error":"argument 7 holds a NUL byte"})"},
        {"plug-in command", tool_head + R"("command":"run\u0000"}})",
         R"({"type":"tool_error","tool_id":"t1","owner_user_id":"u1","error":"argument 1 holds a NUL byte"})"},
        {"live language",
         R"({"type":"asr_stream_start","session_id":")" + session +
             R"(","protocol":1,"sample_rate":16000,"input_format":"pcm-s16le","language":"en\u0000"})",
         R"({"type":"asr_stream_event","session_id":")" + session +
             R"(","event":{"code":"subprocess_failed","message":"could not start quor.vane: argument 12 holds a NUL byte","protocol":1,"type":"error"}})"},
    };
    for (const Case& c : cases) {
        std::string frame = c.frame;
        if (auto at = frame.find("AUDIO"); at != std::string::npos) {
            frame.replace(at, 5, http_.url("/audio.wav"));
            http_.push(FakeReply::ok(tiny_wav()));
        }
        auto frames = dispatch(frame);
        EXPECT_EQ(frames.empty() ? std::string() : frames.back(), c.reply) << c.slot;
        EXPECT_TRUE(gate_.current().owner.empty()) << c.slot << ": the gate stayed held";
    }
    for (const auto& call : engine_.calls())
        EXPECT_EQ(call, (std::vector<std::string>{"image", "generate", "--help"}))
            << "the engine ran for a refused request";
    EXPECT_TRUE(plugins_.calls().empty()) << "the plug-in ran for a refused request";
}

// A plug-in command that begins with "-" would reach the plug-in as an option ahead of the node's
// own; the relay gets the tool's error reply after the usual progress notice.
TEST_F(ArgumentTexts, APlugInCommandThatLooksLikeAnOptionIsRefused) {
    auto frames = dispatch(
        R"({"type":"tool_request","tool_id":"t1","owner_user_id":"u1","upload_url_base":"http://127.0.0.1:9/t/","request":{"plugin":"quor-up","command":"--output-dir=/tmp/x"}})");
    EXPECT_EQ(
        frames,
        (std::vector<std::string>{
            R"({"type":"tool_progress","tool_id":"t1","step":0,"total_steps":1,"message":"running plugin"})",
            R"({"type":"tool_error","tool_id":"t1","owner_user_id":"u1","error":"invalid plugin command \"--output-dir=/tmp/x\": it must not begin with \"-\""})"}));
    EXPECT_TRUE(plugins_.calls().empty());
}

}  // namespace
}  // namespace node::agent
