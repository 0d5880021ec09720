// The dispatch table, kind by kind, with stand-in runners: what the relay gets, what the console
// sees, who holds the gate while it happens, and what the call returns.

#include "dispatch_fixture.hpp"

#include "config/preferences.hpp"
#include "protocol/server_message.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace node::agent::test {
namespace {

using node::testing::run_async;
using Lines = std::vector<std::string>;

std::string relay_host() {
    std::string url = config::default_relay_url();
    auto start = url.find("://") + 3;
    return url.substr(start, url.find('/', start) - start);
}

// One row of the table: a frame to dispatch, a change to the script, and what must be seen
// afterwards. Rows are filled by position, and members left off at the end are empty, so a row
// that stops after its lines expects success and no live calls.
struct Case {
    const char* name;
    std::string frame;
    // May be empty, in which case the script's default answers are used.
    std::function<void(Script&)> setup;
    // The complete timeline in order, relay frames and console events together, so an extra line
    // fails the row just as a missing one does. A "node:job" line is followed by the gate line
    // that the timeline adds to it.
    Lines lines;
    // Empty: the call succeeds.
    std::string error;
    // Empty means not checked, not that no runner is called: several failure rows reach a runner
    // and leave this out.
    Lines runner_calls;
    // Compared in every row, so here empty does mean that the live registry must not be touched.
    Lines live_calls;
};

// The 30 steps become total_steps in the progress frames, and the seed 7 is repeated in a
// successful result.
const std::string job_frame =
    R"({"type":"job","job_id":"j1","client_id":"c1","owner_user_id":"u1",)"
    R"("upload_url":"http://127.0.0.1:9/up","request":{"kind":"image","prompt":"a cat",)"
    R"("width":64,"height":64,"steps":30,"seed":7}})";
// Leaves out kind, steps and seed to show what is used in their place: the job runs as an image,
// progress counts to 1, and the result has no seed key.
const std::string direct_job_frame =
    R"({"type":"job","job_id":"j4","client_id":"c1","owner_user_id":"u1","direct_image":true,)"
    R"("upload_url":"http://127.0.0.1:9/up","request":{"prompt":"p","width":8,"height":8}})";
// The lease_id has to come back in every relay message of this job, progress and result alike;
// jobs sent without one have no such key in theirs.
const std::string music_frame =
    R"({"type":"job","job_id":"j2","lease_id":"l2","client_id":"c1","owner_user_id":"u1",)"
    R"("upload_url":"http://127.0.0.1:9/up","request":{"kind":"music","prompt":"song",)"
    R"("width":0,"height":0,"steps":1,"seed":3,"model":"music-m"}})";
// Two messages with different texts show which one is used where: the console's prompt is the last
// message, "last", while the scripted runner notes the first, "hi". Equal texts would hide a
// mix-up.
const std::string chat_frame =
    R"({"type":"chat_request","chat_id":"h1","client_id":"c1","messages":[{"role":"user",)"
    R"("content":"hi"},{"role":"assistant","content":"last"}],"model":"text-chat-x"})";
const std::string tool_frame =
    R"({"type":"tool_request","tool_id":"t1","client_id":"c1","owner_user_id":"u1",)"
    R"("upload_url_base":"http://127.0.0.1:9/up","request":{"plugin":"stand-in",)"
    R"("command":"render"}})";

// The rows are built afresh on each call, because the refusal text needs the relay's host at run
// time. They cover what finishes within its dispatch; graph and plan runs, which go on after it,
// appear here through their cancels alone.
std::vector<Case> cases() {
    const std::string refusal =
        "auth_required: relay rejected this node; check its fleet access in " + relay_host();
    return {
        {"image job uploaded with progress",
         job_frame,
         [](Script& s) {
             // The script reports steps 1 and 2, yet the relay gets three frames: 0 of 30 is sent
             // before the engine starts, then 1 and 2 follow. The single delivered URL fills both
             // image_url and media_url.
             s.job_progress = {{1, 30}, {2, 30}};
         },
         {R"(node:job {"client_id":"c1","job_id":"j1","kind":"image","model":null,"prompt":"a cat","state":"started"})",
          "gate relay j1", R"(relay {"type":"progress","job_id":"j1","step":0,"total_steps":30})",
          R"(relay {"type":"progress","job_id":"j1","step":1,"total_steps":30})",
          R"(relay {"type":"progress","job_id":"j1","step":2,"total_steps":30})",
          R"(relay {"type":"result","job_id":"j1","owner_user_id":"u1","success":true,"image_url":"http://127.0.0.1/media/j.png","media_url":"http://127.0.0.1/media/j.png","content_type":"image/png","output_kind":"image","seed":7,"generation_time_ms":T})",
          R"(node:job {"job_id":"j1","kind":"image","state":"done"})", "gate relay j1"},
         "",
         {"generate j1", "deliver image http://127.0.0.1:9/up"}},
        {"direct image inline",
         direct_job_frame,
         [](Script& s) {
             // The first field is the inline data and the second the URL. With data and no URL,
             // the result carries image_data and media_data in place of the two URL keys, while
             // content_type and output_kind still come from the generated output.
             s.delivered = quorvane::DeliveredOutput{std::string("QUJD"), {}};
         },
         {R"(node:job {"client_id":"c1","job_id":"j4","kind":"image","model":null,"prompt":"p","state":"started"})",
          "gate relay j4", R"(relay {"type":"progress","job_id":"j4","step":0,"total_steps":1})",
          R"(relay {"type":"result","job_id":"j4","owner_user_id":"u1","success":true,"image_data":"QUJD","media_data":"QUJD","content_type":"image/png","output_kind":"image","generation_time_ms":T})",
          R"(node:job {"job_id":"j4","kind":"image","state":"done"})", "gate relay j4"},
         "",
         {"generate j4", "deliver image direct http://127.0.0.1:9/up"}},
        {"engine failure of a music job",
         music_frame,
         [](Script& s) { s.generated = core::Error("quor.vane music generate failed: x"); },
         {R"(node:job {"client_id":"c1","job_id":"j2","kind":"music","model":"music-m","prompt":"song","state":"started"})",
          "gate relay j2",
          R"(relay {"type":"progress","job_id":"j2","lease_id":"l2","step":0,"total_steps":1})",
          R"(relay {"type":"result","job_id":"j2","lease_id":"l2","owner_user_id":"u1","success":false,"output_kind":"music","error":"quor.vane music generate failed: x"})",
          R"(node:job {"job_id":"j2","kind":"music","state":"failed"})", "gate relay j2"},
         "",
         {"generate j2"}},
        // The progress the engine reported before it threw still precedes the result.
        {"engine run that throws after progress",
         job_frame,
         [](Script& s) {
             // The step sent before the throw waits in the progress channel, so it has to be
             // forwarded before the failed result goes out. The relay then sees step 0, step 1 and
             // the result, in that order.
             s.job_progress = {{1, 30}};
             // Thrown during generation, so the text reaches the relay without the
             // "post-generation: " prefix that delivery failures get, and no delivery is
             // attempted.
             s.throw_text = "engine crashed";
         },
         {R"(node:job {"client_id":"c1","job_id":"j1","kind":"image","model":null,"prompt":"a cat","state":"started"})",
          "gate relay j1", R"(relay {"type":"progress","job_id":"j1","step":0,"total_steps":30})",
          R"(relay {"type":"progress","job_id":"j1","step":1,"total_steps":30})",
          R"(relay {"type":"result","job_id":"j1","owner_user_id":"u1","success":false,"output_kind":"image","error":"engine crashed"})",
          R"(node:job {"job_id":"j1","kind":"image","state":"failed"})", "gate relay j1"},
         "",
         {"generate j1"}},
        // A delivery that throws (a direct image too large to hold, say) fails after generation
        // like a refused upload, with the output's kind.
        {"delivery that throws",
         music_frame,
         [](Script& s) {
             // Replaces the default image output, so that the file handed to delivery is music
             // like the request; the runner's note "deliver music" is taken from this kind.
             s.generated = quorvane::GeneratedOutput{"/work/j.wav", "audio/wav", "music"};
             // Generation has succeeded by now, so both runner calls are noted and the error
             // starts with "post-generation: ". That prefix tells the relay that the output was
             // made but could not be handed over.
             s.delivery_throw_text = "std::bad_alloc";
         },
         {R"(node:job {"client_id":"c1","job_id":"j2","kind":"music","model":"music-m","prompt":"song","state":"started"})",
          "gate relay j2",
          R"(relay {"type":"progress","job_id":"j2","lease_id":"l2","step":0,"total_steps":1})",
          R"(relay {"type":"result","job_id":"j2","lease_id":"l2","owner_user_id":"u1","success":false,"output_kind":"music","error":"post-generation: std::bad_alloc"})",
          R"(node:job {"job_id":"j2","kind":"music","state":"failed"})", "gate relay j2"},
         "",
         {"generate j2", "deliver music http://127.0.0.1:9/up"}},
        {"upload refused after generation",
         job_frame,
         [](Script& s) {
             // The error wraps a second one as its cause. The relay gets the outer text alone, so
             // "cause not shown" must not turn up in the result.
             s.delivered = core::Error("upload failed: 500 Internal Server Error",
                                       core::Error("cause not shown"));
         },
         {R"(node:job {"client_id":"c1","job_id":"j1","kind":"image","model":null,"prompt":"a cat","state":"started"})",
          "gate relay j1", R"(relay {"type":"progress","job_id":"j1","step":0,"total_steps":30})",
          R"(relay {"type":"result","job_id":"j1","owner_user_id":"u1","success":false,"output_kind":"image","error":"post-generation: upload failed: 500 Internal Server Error"})",
          R"(node:job {"job_id":"j1","kind":"image","state":"failed"})", "gate relay j1"}},
        {"chat answered",
         chat_frame,
         {},
         {R"(node:job {"client_id":"c1","job_id":"h1","kind":"text","model":"text-chat-x","prompt":"last","state":"started"})",
          "gate relay h1", R"(relay {"type":"chat_response","chat_id":"h1","response":"hello"})",
          R"(node:job {"job_id":"h1","kind":"text","state":"done"})", "gate relay h1"},
         "",
         {"chat hi"}},
        {"chat without messages fails",
         R"({"type":"chat_request","chat_id":"h2","messages":[]})",
         [](Script& s) { s.chat = core::Error("chat request must include at least one message"); },
         {R"(node:job {"client_id":"","job_id":"h2","kind":"text","model":null,"prompt":"","state":"started"})",
          "gate relay h2",
          R"(relay {"type":"chat_error","chat_id":"h2","error":"chat request must include at least one message"})",
          R"(node:job {"job_id":"h2","kind":"text","state":"failed"})", "gate relay h2"}},
        {"a body that throws still answers",
         chat_frame,
         [](Script& s) { s.throw_text = "boom"; },
         {R"(node:job {"client_id":"c1","job_id":"h1","kind":"text","model":"text-chat-x","prompt":"last","state":"started"})",
          "gate relay h1", R"(relay {"type":"chat_error","chat_id":"h1","error":"boom"})",
          R"(node:job {"job_id":"h1","kind":"text","state":"failed"})", "gate relay h1"}},
        {"transcription shows its URL without the signature",
         R"({"type":"asr_request","asr_id":"a1","client_id":"c1","owner_user_id":"u1",)"
         R"("request":{"audio_url":"https://user:pw@127.0.0.1/a.wav?sig=secret#f"}})",
         {},
         {R"(node:job {"client_id":"c1","job_id":"a1","kind":"asr","model":"quor.vane speech transcribe","prompt":"https://127.0.0.1/a.wav","state":"started"})",
          "gate relay a1",
          R"(relay {"type":"asr_response","asr_id":"a1","owner_user_id":"u1","text":"words","language":"en","duration_seconds":1.5})",
          R"(node:job {"job_id":"a1","kind":"asr","state":"done"})", "gate relay a1"},
         "",
         {"transcribe a1 https://user:pw@127.0.0.1/a.wav?sig=secret#f"}},
        {"transcription failure",
         R"({"type":"asr_request","asr_id":"a/2","owner_user_id":"u1","request":{"audio_url":"http://127.0.0.1/x"}})",
         [](Script& s) { s.asr = core::Error("ASR download request failed"); },
         {R"(node:job {"client_id":"","job_id":"a/2","kind":"asr","model":"quor.vane speech transcribe","prompt":"http://127.0.0.1/x","state":"started"})",
          "gate relay a/2",
          R"(relay {"type":"asr_error","asr_id":"a/2","owner_user_id":"u1","error":"ASR download request failed"})",
          R"(node:job {"job_id":"a/2","kind":"asr","state":"failed"})", "gate relay a/2"}},
        {"embeddings answered",
         R"({"type":"embed_request","embed_id":"e1","client_id":"c1","owner_user_id":"u1",)"
         R"("request":{"texts":["a","b"],"model":"text-embed-qwen3-0.6b"}})",
         [](Script& s) {
             // One row of data for two texts shows where the numbers come from: the prompt counts
             // the texts of the request, "2 text chunk(s)", while dimensions and data are passed
             // on from the runner. The expected event below needs the longer raw-string delimiter
             // because "chunk(s)" followed by a quote would end a plain raw string.
             s.embed = protocol::EmbedOutput{std::string("m"), 2, {{0, {0.5, 0.25}}}};
         },
         {R"~(node:job {"client_id":"c1","job_id":"e1","kind":"embed","model":"text-embed-qwen3-0.6b","prompt":"2 text chunk(s)","state":"started"})~",
          "gate relay e1",
          R"(relay {"type":"embed_response","embed_id":"e1","owner_user_id":"u1","model":"m","dimensions":2,"data":[{"index":0,"embedding":[0.5,0.25]}]})",
          R"(node:job {"job_id":"e1","kind":"embed","state":"done"})", "gate relay e1"}},
        {"embedding failure",
         R"({"type":"embed_request","embed_id":"e2","owner_user_id":"u1","request":{"texts":[],"model":"m"}})",
         [](Script& s) { s.embed = core::Error("embed output contained no data rows"); },
         {R"~(node:job {"client_id":"","job_id":"e2","kind":"embed","model":"m","prompt":"0 text chunk(s)","state":"started"})~",
          "gate relay e2",
          R"(relay {"type":"embed_error","embed_id":"e2","owner_user_id":"u1","error":"embed output contained no data rows"})",
          R"(node:job {"job_id":"e2","kind":"embed","state":"failed"})", "gate relay e2"}},
        {"tool run without summary",
         tool_frame,
         {},
         {R"(node:job {"client_id":"c1","job_id":"t1","kind":"tool","model":"stand-in","prompt":"stand-in render","state":"started"})",
          "gate relay t1",
          R"(relay {"type":"tool_progress","tool_id":"t1","step":0,"total_steps":1,"message":"running plugin"})",
          R"(relay {"type":"tool_result","tool_id":"t1","owner_user_id":"u1","artifacts":[],"run_manifest":{"ok":true}})",
          R"(node:job {"job_id":"t1","kind":"tool","state":"done"})", "gate relay t1"},
         "",
         {"tool t1 http://127.0.0.1:9/up"}},
        {"tool failure still reports the start",
         tool_frame,
         [](Script& s) { s.tool = core::Error("no plug-in named stand-in"); },
         {R"(node:job {"client_id":"c1","job_id":"t1","kind":"tool","model":"stand-in","prompt":"stand-in render","state":"started"})",
          "gate relay t1",
          R"(relay {"type":"tool_progress","tool_id":"t1","step":0,"total_steps":1,"message":"running plugin"})",
          R"(relay {"type":"tool_error","tool_id":"t1","owner_user_id":"u1","error":"no plug-in named stand-in"})",
          R"(node:job {"job_id":"t1","kind":"tool","state":"failed"})", "gate relay t1"}},
        {"cancel of a job is a notice",
         R"({"type":"cancel","job_id":"j9"})",
         {},
         {R"(node:log {"level":"info","message":"cancel requested for j9"})"}},
        {"asr_cancel is a notice",
         R"({"type":"asr_cancel","asr_id":"a9"})",
         {},
         {R"(node:log {"level":"info","message":"ASR cancel requested for a9"})"}},
        {"embed_cancel is a notice",
         R"({"type":"embed_cancel","embed_id":"e9"})",
         {},
         {R"(node:log {"level":"info","message":"embed cancel requested for e9"})"}},
        {"tool_cancel is a notice",
         R"({"type":"tool_cancel","tool_id":"t9"})",
         {},
         {R"(node:log {"level":"info","message":"tool cancel requested for t9"})"}},
        {"graph_cancel of an unknown run still notices",
         R"({"type":"graph_cancel","job_id":"g9"})",
         {},
         {R"(node:log {"level":"info","message":"graph cancel requested for g9"})"}},
        {"model_plan_cancel of an unknown plan still notices",
         R"({"type":"model_plan_cancel","plan_id":"p9"})",
         {},
         {R"(node:log {"level":"info","message":"model plan cancel requested for p9"})"}},
        {"live start goes to the registry",
         R"({"type":"asr_stream_start","session_id":"s1","protocol":1,"sample_rate":16000,"input_format":"pcm-s16le/16000/mono"})",
         {},
         {},
         "",
         {},
         {"start s1"}},
        {"live stop goes to the registry",
         R"({"type":"asr_stream_stop","session_id":"s1"})",
         {},
         {},
         "",
         {},
         {"stop s1 stop"}},
        {"live cancel goes to the registry",
         R"({"type":"asr_stream_cancel","session_id":"s2"})",
         {},
         {},
         "",
         {},
         {"stop s2 cancel"}},
        {"auth_result accepted",
         R"({"type":"auth_result","success":true,"agent_id":"ag","user_id":"us"})",
         {},
         {R"(node:status {"agent_id":"ag","connected":true,"message":"online","running":true,"user_id":"us"})"}},
        {"auth_result refused with the relay's text",
         R"({"type":"auth_result","success":false,"agent_id":"ag","user_id":"us","error":"not in fleet"})",
         {},
         {R"(node:status {"agent_id":"ag","connected":false,"message":"not in fleet","running":true,"user_id":"us"})"},
         refusal},
        {"auth_result refused without a text",
         R"({"type":"auth_result","success":false,"agent_id":"ag","user_id":"us"})",
         {},
         {R"(node:status {"agent_id":"ag","connected":false,"message":"auth failed","running":true,"user_id":"us"})"},
         refusal},
        {"an unknown kind does nothing", R"({"type":"mystery","x":1})", {}, {}},
    };
}

// Runs the rows one by one. No waiting is needed between dispatch and checks, because the kinds in
// the table have sent their messages and events by the time the call returns.
TEST(DispatchTable, EachKindSendsItsMessagesEventsAndHoldsTheGate) {
    // The loop keeps the returned vector alive until it ends, so the reference to a row stays
    // valid in the body and in the coroutine started there.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new connection for each row, so that timeline, script and gate carry nothing over from
        // the row before.
        Connection conn;
        // Calling an empty std::function throws std::bad_function_call, so rows without a setup
        // are skipped here. The script must be changed before the dispatch, since the runners read
        // it when they are called.
        if (c.setup)
            c.setup(*conn.script);
        run_async([&]() -> awaitable<void> {
            // The status tells whether the message was handled, not whether the job went well: a
            // failed job is reported to the relay and still returns success. In this table a
            // refused auth_result is the one kind that returns an error.
            EXPECT_EQ(error_text(co_await conn.dispatch(c.frame)), c.error);
        });
        // Taking the lines also empties the outgoing queue, so frames sent after the last console
        // event are included. The generation time is replaced by "T" on the way, which lets a row
        // be compared exactly.
        EXPECT_EQ(conn.timeline->lines(), c.lines);
        if (!c.runner_calls.empty()) {
            EXPECT_EQ(conn.script->calls, c.runner_calls);
        }
        EXPECT_EQ(conn.live->calls, c.live_calls);
        // Checked for failed and throwing rows too, where a permit is most easily kept by mistake;
        // the next request would then wait at the gate for good.
        EXPECT_TRUE(conn.gate_idle()) << "the permit must be given back";
    }
}

// An unreadable frame ends with the reader's own text and tells neither the relay nor the
// console anything; the message task makes the one log line of it.
TEST(DispatchTable, UnreadableFramesFailWithTheReadersText) {
    // The first frame is no JSON at all; the others are valid JSON but lack a needed member: the
    // job_id of a cancel, the request of a job, the messages of a chat. An empty messages list is
    // a different matter: it can be read, and the table has a row for it.
    for (std::string frame : {std::string("not json"), std::string(R"({"type":"cancel"})"),
                              std::string(R"({"type":"job","job_id":"j1"})"),
                              std::string(R"({"type":"chat_request","chat_id":"h1"})")}) {
        SCOPED_TRACE(frame);
        // The expected text is taken from the reader itself, so its wording may change freely.
        // What is tested is that dispatch hands it on unaltered.
        auto expected = protocol::read_server_message(frame);
        // The error may be read only if the frame was refused, so the test stops here if the
        // reader accepts it.
        ASSERT_FALSE(expected);
        Connection conn;
        run_async([&]() -> awaitable<void> {
            EXPECT_EQ(error_text(co_await conn.dispatch(frame)), expected.error().message());
        });
        // Without even a start event the console has no job left open, so no end event is owed.
        EXPECT_TRUE(conn.timeline->lines().empty());
        EXPECT_TRUE(conn.script->calls.empty());
    }
}

TEST(DispatchTable, InventoryRequestAnswersWithoutTheGate) {
    Connection conn;
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(R"({"type":"inventory_request"})")), "");
    });
    auto frames = conn.timeline->relay_frames();
    // Exactly one frame must answer the request. The check has to stop the test when it fails,
    // because the next line reads the first element.
    ASSERT_EQ(frames.size(), 1u);
    // The inventory depends on the machine the test runs on, so the comparison ends where the
    // capabilities begin. The fixture's missing engine path and empty system folders keep the
    // probes away from a real engine.
    EXPECT_EQ(frames[0].rfind(R"({"type":"inventory_update","capabilities":)", 0), 0u) << frames[0];
    EXPECT_TRUE(conn.gate_idle());
}

}  // namespace
}  // namespace node::agent::test
