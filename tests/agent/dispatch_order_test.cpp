// Order and lifetimes around the dispatcher: requests that queue at the gate, replies that meet a
// closed queue, and the graph and plan tasks that run on after their dispatch has returned.

#include "dispatch_fixture.hpp"

#include "rt/task.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace node::agent::test {
namespace {

using node::testing::run_async;
using Lines = std::vector<std::string>;

// Builds the frame by plain joining with no JSON escaping, so id and content must hold no quotes
// or backslashes. It sends neither client_id nor model, which is why the expected start events
// show "client_id":"" and "model":null.
std::string chat(const std::string& id, const std::string& content) {
    return R"({"type":"chat_request","chat_id":")" + id +
           R"(","messages":[{"role":"user","content":")" + content + R"("}]})";
}

// The id g1 is what the duplicate and cancel tests refer to; the bundle may stay empty because the
// scripted runner ignores its files and upload base.
const std::string graph_frame =
    R"({"type":"graph_request","job_id":"g1","client_id":"c1","owner_user_id":"u1",)"
    R"("bundle_files":[],"upload_url_base":"http://127.0.0.1:9/g"})";
// Attempt 2 must come back in every plan message. Two models let a test tell a result per
// requested model from a single one, and the accepted licences show up as " accept" at the end of
// the runner's call note.
const std::string plan_frame =
    R"({"type":"model_plan_request","plan_id":"p1","attempt":2,"model_ids":["m-a","m-b"],)"
    R"("accept_model_licenses":true})";

// Runs a dispatch in a task of its own, as the connection's message tasks do.
void spawn_dispatch(Connection& conn, std::string text, boost::asio::any_io_executor executor) {
    // The lambda captures nothing and takes what it needs as parameters: parameters are kept in
    // the coroutine's frame, while captures would die with the temporary closure. The text is
    // moved in, but the connection is held by reference, so it must outlive the task. The returned
    // status is dropped; what happened is seen through the timeline.
    rt::spawn_task(
        executor,
        [](Connection& c, std::string t) -> awaitable<void> {
            (void)co_await c.dispatch(std::move(t));
        }(conn, std::move(text)),
        "dispatch");
}

TEST(DispatchOrder, RequestsThatArriveTogetherRunOneAfterTheOther) {
    Connection conn;
    // Both chats wait on this one latch, though it is opened once: the second passes because an
    // opened latch stays open.
    conn.script->hold = std::make_shared<Latch>();
    run_async([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        // The spawn order is the order expected at the gate, h1 before h2.
        spawn_dispatch(conn, chat("h1", "first"), executor);
        spawn_dispatch(conn, chat("h2", "second"), executor);
        // The chat body notes its call before it opens this latch, so "chat first" is already
        // recorded when the wait ends.
        co_await conn.script->entered->wait();
        // The first is in its body; the second waits at the gate and has not started.
        EXPECT_EQ(conn.script->calls, Lines{"chat first"});
        conn.script->hold->open();
        // The start event names h2 as job_id and is no relay line, so this text can match nothing
        // but the second chat's reply.
        co_await conn.timeline->wait_frame(R"("chat_id":"h2")");
        // The reply is queued before the "done" event, and the gate is still held while that event
        // is sent. Waiting for the idle gate therefore lets the last two lines reach the timeline.
        co_await conn.wait_gate_idle();
    });
    // A gate line reads "gate", then the owner, then the activity: "gate relay h1" is owner
    // "relay" with activity "h1". The second start comes after the first request's done event, so
    // the two never overlap.
    EXPECT_EQ(
        conn.timeline->lines(),
        (Lines{
            R"(node:job {"client_id":"","job_id":"h1","kind":"text","model":null,"prompt":"first","state":"started"})",
            "gate relay h1", R"(relay {"type":"chat_response","chat_id":"h1","response":"hello"})",
            R"(node:job {"job_id":"h1","kind":"text","state":"done"})", "gate relay h1",
            R"(node:job {"client_id":"","job_id":"h2","kind":"text","model":null,"prompt":"second","state":"started"})",
            "gate relay h2", R"(relay {"type":"chat_response","chat_id":"h2","response":"hello"})",
            R"(node:job {"job_id":"h2","kind":"text","state":"done"})", "gate relay h2"}));
}

// A reply that meets a closed queue ends the call with "channel closed" (the message task's one
// log line), with no end event, and the gate is free for the next request.
TEST(DispatchOrder, ClosedQueueEndsTheRequestWithoutEndEventAndFreesTheGate) {
    Connection conn;
    // The hook runs inside the chat body, after the start event and before the answer, so the
    // queue is open when the request begins and closed when its reply is due.
    conn.script->during_chat = [&] { conn.timeline->close_queue(); };
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(chat("h1", "x"))), "channel closed");
    });
    EXPECT_EQ(
        conn.timeline->lines(),
        (Lines{
            R"(node:job {"client_id":"","job_id":"h1","kind":"text","model":null,"prompt":"x","state":"started"})",
            "gate relay h1"}));
    // A chat does its work within its dispatch, so the permit must be back as soon as the call
    // returns and no wait is needed, unlike with graphs and plans.
    EXPECT_TRUE(conn.gate_idle());
}

TEST(GraphTask, EventsPrecedeTheResultAndTheIdCanRunAgain) {
    Connection conn;
    conn.script->graph_events = {core::json::Object{{"n", 1}}, core::json::Object{{"n", 2}},
                                 core::json::Object{{"n", 3}}};
    // The middle value is the one the relay receives as run_manifest.
    conn.script->graph = graph::GraphRunOutput{{}, core::json::Object{{"run", 1}}, {}};
    run_async([&]() -> awaitable<void> {
        // An empty text means that the run was accepted, not that it has finished; its outcome
        // arrives later as a frame.
        EXPECT_EQ(error_text(co_await conn.dispatch(graph_frame)), "");
        // The wait searches the timeline from its first line, so a result queued before the wait
        // began is found as well.
        co_await conn.timeline->wait_frame("graph_result");
        co_await conn.wait_gate_idle();
        // The map is read once the gate is free, so the run's entry has to be gone by then; a
        // leftover entry would make the next dispatch of g1 a duplicate.
        EXPECT_EQ(conn.ctx.graph_cancels->size(), 0u);
        // Accepted again once the first run's result is out.
        EXPECT_EQ(error_text(co_await conn.dispatch(graph_frame)), "");
        co_await conn.wait_gate_idle();
        co_await conn.timeline->wait_frame("graph_result");
    });
    auto lines = conn.timeline->lines();
    // Six lines are the start event, its gate note, three graph events and the result. The second
    // run adds its own lines, hence a lower bound and a comparison of the beginning alone.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(
        Lines(lines.begin(), lines.begin() + 5),
        (Lines{
            R"(node:job {"client_id":"c1","job_id":"g1","kind":"graph","state":"started"})",
            "gate relay g1",
            R"(relay {"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"n":1}})",
            R"(relay {"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"n":2}})",
            R"(relay {"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"n":3}})"}));
    // Searching backwards from position 0 can match nowhere but at the start, so this is a "starts
    // with" test. The text stops where metrics opens, leaving the contents of metrics unchecked.
    EXPECT_EQ(
        lines[5].rfind(
            R"(relay {"type":"graph_result","job_id":"g1","owner_user_id":"u1","run_manifest":{"run":1},"artifacts":[],"metrics":{)",
            0),
        0u)
        << lines[5];
    EXPECT_EQ(conn.script->calls, (Lines{"graph g1", "graph g1"}));
    // The console hears of a graph run's start only.
    for (const auto& line : lines)
        EXPECT_EQ(line.find(R"("state":"done")"), std::string::npos) << line;
}

TEST(GraphTask, DuplicateIdIsRefusedWhileTheRunGoesOn) {
    Connection conn;
    conn.script->hold = std::make_shared<Latch>();
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(graph_frame)), "");
        // From here on the first run is inside the runner and held there, so the next dispatch of
        // g1 is sure to meet a live run.
        co_await conn.script->entered->wait();
        EXPECT_EQ(error_text(co_await conn.dispatch(graph_frame)),
                  "graph job g1 is already running");
        conn.script->hold->open();
        co_await conn.timeline->wait_frame("graph_result");
        co_await conn.wait_gate_idle();
    });
    // One call shows that the duplicate was turned away before it reached the runner.
    EXPECT_EQ(conn.script->calls, Lines{"graph g1"});
    // The refusal goes back as the dispatch's status alone. A graph_error names its run by job_id,
    // so one sent for the duplicate would read as the end of the run still going on.
    for (const auto& frame : conn.timeline->relay_frames())
        EXPECT_EQ(frame.find("graph_error"), std::string::npos) << frame;
}

TEST(GraphTask, CancelEndsTheRunWithTheRunnersError) {
    Connection conn;
    conn.script->graph_events = {core::json::Object{{"n", 1}}};
    // The scripted runner sends its event, then waits for the cancel flag and answers "graph job
    // cancelled"; without a cancel this run would not end.
    conn.script->wait_for_cancel = true;
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(graph_frame)), "");
        co_await conn.script->entered->wait();
        // The cancel must get through while the run holds the gate. If it queued there, each would
        // wait for the other.
        EXPECT_EQ(error_text(co_await conn.dispatch(R"({"type":"graph_cancel","job_id":"g1"})")),
                  "");
        co_await conn.timeline->wait_frame("graph_error");
        co_await conn.wait_gate_idle();
    });
    // The forwarder's events and the notice are not ordered against each other; the events and
    // the final message are.
    EXPECT_EQ(
        conn.timeline->relay_frames(),
        (Lines{
            R"({"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"n":1}})",
            R"({"type":"graph_error","job_id":"g1","owner_user_id":"u1","error":"graph job cancelled"})"}));
    // The notice is looked for anywhere in the timeline, since its place among the frames is not
    // fixed.
    const Lines& lines = conn.timeline->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        R"(node:log {"level":"info","message":"graph cancel requested for g1"})"),
              lines.end());
    EXPECT_EQ(conn.ctx.graph_cancels->size(), 0u);
}

// Whatever way a run ends, its entry goes and the gate comes free: a closed queue (the
// connection's end cancels it) and a runner that throws.
TEST(GraphTask, EntryAndGateAreGivenBackOnEveryWayOut) {
    struct Way {
        const char* name;
        bool close_queue;
        bool throws;
    };
    // The first way needs a run that is still waiting when the queue closes; the second ends by
    // itself.
    for (Way way :
         {Way{"closed queue and cancel", true, false}, Way{"runner throws", false, true}}) {
        SCOPED_TRACE(way.name);
        Connection conn;
        conn.script->wait_for_cancel = way.close_queue;
        if (way.throws)
            conn.script->throw_text = "worker crashed";
        run_async([&]() -> awaitable<void> {
            EXPECT_EQ(error_text(co_await conn.dispatch(graph_frame)), "");
            // The latch opens before the scripted runner throws, so this wait returns in both
            // ways, even if the run is already over.
            co_await conn.script->entered->wait();
            if (way.close_queue) {
                // Closing first makes sure that the final message of the cancelled run meets a
                // closed queue.
                conn.timeline->close_queue();
                conn.ctx.graph_cancels->cancel_all();
            }
            // With the queue closed there is no frame to wait for, so the gate is the sign of the
            // run's end that both ways share.
            co_await conn.wait_gate_idle();
        });
        EXPECT_EQ(conn.ctx.graph_cancels->size(), 0u);
        EXPECT_TRUE(conn.gate_idle());
    }
}

// A runner that throws is a failed run like any other: its events, then one graph_error with
// the thrown text, so the relay is not left waiting for the run's end.
TEST(GraphTask, RunnerThatThrowsStillEndsWithGraphError) {
    Connection conn;
    conn.script->graph_events = {core::json::Object{{"n", 1}}, core::json::Object{{"n", 2}}};
    conn.script->throw_text = "worker crashed";
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(graph_frame)), "");
        co_await conn.timeline->wait_frame("graph_error");
        co_await conn.wait_gate_idle();
    });
    // Events reach the task through a channel of their own. Those still in it when the runner
    // throws must be forwarded before graph_error; dropping the channel at once would lose n 1 and
    // n 2.
    EXPECT_EQ(
        conn.timeline->relay_frames(),
        (Lines{
            R"({"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"n":1}})",
            R"({"type":"graph_event","job_id":"g1","owner_user_id":"u1","event":{"n":2}})",
            R"({"type":"graph_error","job_id":"g1","owner_user_id":"u1","error":"worker crashed"})"}));
    EXPECT_EQ(conn.ctx.graph_cancels->size(), 0u);
}

TEST(ModelPlanTask, PhasesThenTheResultWithTheInstalledModels) {
    Connection conn;
    // The third field is the optional text. Left empty, its key is missing from the frame; set, it
    // is sent as "message" in an event and as "error" in the result.
    conn.script->plan_progress = {{"m-a", "preflighting", {}},
                                  {"m-a", "already_installed", {}},
                                  {"m-b", "preflighting", {}},
                                  {"m-b", "failed", std::string("Model pull failed")}};
    conn.script->plan_results = {{"m-a", "already_installed", {}},
                                 {"m-b", "failed", std::string("Model pull failed")}};
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(plan_frame)), "");
        co_await conn.timeline->wait_frame("model_plan_result");
        co_await conn.wait_gate_idle();
    });
    // The gate's activity is "model-plan:p1" here, where jobs and graphs use the bare id. The
    // whole timeline is compared, so a "done" event after the result would fail the test.
    EXPECT_EQ(
        conn.timeline->lines(),
        (Lines{
            R"(node:job {"job_id":"p1","kind":"model-plan","model_count":2,"state":"started"})",
            "gate relay model-plan:p1",
            R"(relay {"type":"model_plan_event","plan_id":"p1","attempt":2,"model_id":"m-a","phase":"preflighting"})",
            R"(relay {"type":"model_plan_event","plan_id":"p1","attempt":2,"model_id":"m-a","phase":"already_installed"})",
            R"(relay {"type":"model_plan_event","plan_id":"p1","attempt":2,"model_id":"m-b","phase":"preflighting"})",
            R"(relay {"type":"model_plan_event","plan_id":"p1","attempt":2,"model_id":"m-b","phase":"failed","message":"Model pull failed"})",
            R"(relay {"type":"model_plan_result","plan_id":"p1","attempt":2,"results":[{"model_id":"m-a","state":"already_installed"},{"model_id":"m-b","state":"failed","error":"Model pull failed"}],"installed_model_ids":["a-model"]})"}));
    EXPECT_EQ(conn.script->calls, Lines{"plan m-a m-b accept"});
    EXPECT_EQ(conn.ctx.plan_cancels->size(), 0u);
}

TEST(ModelPlanTask, DuplicateRefusedAndCancelReachesThePlan) {
    Connection conn;
    conn.script->wait_for_cancel = true;
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(plan_frame)), "");
        co_await conn.script->entered->wait();
        EXPECT_EQ(error_text(co_await conn.dispatch(plan_frame)),
                  "model plan p1 is already running");
        EXPECT_EQ(
            error_text(co_await conn.dispatch(R"({"type":"model_plan_cancel","plan_id":"p1"})")),
            "");
        co_await conn.timeline->wait_frame("model_plan_result");
        co_await conn.wait_gate_idle();
    });
    Lines lines = conn.timeline->lines();
    // The four lines are the start event, its gate note, the cancel notice and the result, so the
    // refused duplicate left no trace for the relay or the console.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2],
              R"(node:log {"level":"info","message":"model plan cancel requested for p1"})");
    // The scripted plan answers a cancel with its first id alone, and the result carries that one
    // row: m-b is not filled in for it.
    EXPECT_EQ(
        lines[3],
        R"(relay {"type":"model_plan_result","plan_id":"p1","attempt":2,"results":[{"model_id":"m-a","state":"cancelled","error":"model plan cancelled"}],"installed_model_ids":["a-model"]})");
    EXPECT_EQ(conn.script->calls.size(), 1u);
    EXPECT_EQ(conn.ctx.plan_cancels->size(), 0u);
}

// A plan that throws still ends with one model_plan_result: its phases first, then every
// requested model failed with the thrown text, and the models installed now.
TEST(ModelPlanTask, PlanThatThrowsStillEndsWithOneResult) {
    Connection conn;
    conn.script->plan_progress = {{"m-a", "preflighting", {}}};
    conn.script->throw_text = "plan crashed";
    run_async([&]() -> awaitable<void> {
        EXPECT_EQ(error_text(co_await conn.dispatch(plan_frame)), "");
        co_await conn.timeline->wait_frame("model_plan_result");
        co_await conn.wait_gate_idle();
    });
    // m-b had not reported a phase when the plan threw, yet it gets a failed row like m-a, because
    // the rows follow the requested ids and not the progress seen.
    EXPECT_EQ(
        conn.timeline->relay_frames(),
        (Lines{
            R"({"type":"model_plan_event","plan_id":"p1","attempt":2,"model_id":"m-a","phase":"preflighting"})",
            R"({"type":"model_plan_result","plan_id":"p1","attempt":2,"results":[{"model_id":"m-a","state":"failed","error":"plan crashed"},{"model_id":"m-b","state":"failed","error":"plan crashed"}],"installed_model_ids":["a-model"]})"}));
    EXPECT_EQ(conn.ctx.plan_cancels->size(), 0u);
}

}  // namespace
}  // namespace node::agent::test
