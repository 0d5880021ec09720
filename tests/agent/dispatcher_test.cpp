#include "agent/dispatcher.hpp"

#include "agent/agent_fixture.hpp"
#include "config/preferences.hpp"
#include "support/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace node::agent {
namespace {

namespace asio = boost::asio;
using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        // tmp_ and sink_ already exist here, because their member initializers run before the
        // constructor body.
        app_ = test_app(tmp_.path(), sink_);
        auto [tx, rx] = rt::make_channel<run_context::OutgoingFrame>();
        queue_ = std::move(rx);
        ctx_ = ConnectionContext{app_,
                                 std::move(tx),
                                 std::make_shared<CancelMap>(),
                                 std::make_shared<CancelMap>(),
                                 {"image-x"},
                                 work_gate::DeviceWorkGate{},
                                 registry_};
    }

    core::Status dispatch(std::string text) {
        // Carries the status out of the coroutine. If the coroutine never reaches the emplace,
        // this stays empty and the caller gets the "did not run" error instead of a false success.
        std::optional<core::Status> out;
        node::testing::run_async([&]() -> asio::awaitable<void> {
            out.emplace(co_await handle_server_message(ctx_, std::move(text)));
        });
        return out.value_or(core::Error("did not run"));
    }
    std::vector<std::string> sent() { return take_frames(queue_); }

    TempFolder tmp_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingRegistry> registry_ = std::make_shared<RecordingRegistry>();
    std::shared_ptr<agent::RelayApp> app_;
    run_context::OutgoingReceiver queue_;
    ConnectionContext ctx_;
};

// The notices and the kinds that need no reply: each emits exactly its console event (or none),
// sends nothing to the relay and succeeds.
TEST_F(DispatcherTest, NoticesAndSilentKinds) {
    struct Case {
        std::string frame;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {R"({"type":"cancel","job_id":"j1"})",
         {R"(node:log {"level":"info","message":"cancel requested for j1"})"}},
        {R"({"type":"asr_cancel","asr_id":"a1"})",
         {R"(node:log {"level":"info","message":"ASR cancel requested for a1"})"}},
        {R"({"type":"embed_cancel","embed_id":"e1"})",
         {R"(node:log {"level":"info","message":"embed cancel requested for e1"})"}},
        {R"({"type":"tool_cancel","tool_id":"t1"})",
         {R"(node:log {"level":"info","message":"tool cancel requested for t1"})"}},
        {R"({"type":"graph_cancel","job_id":"unknown"})",
         {R"(node:log {"level":"info","message":"graph cancel requested for unknown"})"}},
        {R"({"type":"model_plan_cancel","plan_id":"p9"})",
         {R"(node:log {"level":"info","message":"model plan cancel requested for p9"})"}},
        {R"({"type":"auth_result","success":true,"agent_id":"a","user_id":"u"})",
         {R"(node:status {"agent_id":"a","connected":true,"message":"online","running":true,"user_id":"u"})"}},
        {R"({"type":"something_new","x":1})", {}},
    };
    for (const Case& c : cases) {
        // The sink keeps the events of earlier cases, so each case compares only what was added
        // after this count. With one event from each of the first six cases, the auth_result case
        // starts at 6 and its own event is the element at index 6.
        auto before = sink_->lines().size();
        core::Status status = dispatch(c.frame);
        EXPECT_TRUE(status.ok()) << c.frame << ": " << status.error().message();
        // One local copy supplies both iterators below; taking begin and end from two separate
        // calls could mix iterators of different vectors.
        auto lines = sink_->lines();
        // Comparing the whole tail also catches an extra event, and for the unknown kind it
        // demands that nothing was added.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), c.events)
            << c.frame;
        EXPECT_THAT(sent(), IsEmpty()) << c.frame;
    }
}

// A refused hello answer shows the relay's text (or "auth failed") and becomes one error naming
// the relay's host; the saved sign-in is not touched here.
TEST_F(DispatcherTest, RefusedAuthResult) {
    const std::string host =
        config::default_relay_url().substr(6, config::default_relay_url().size() - 12);
    for (
        auto [frame, message] :
        {std::pair{
             std::string(
                 R"({"type":"auth_result","success":false,"agent_id":"a","user_id":"u","error":"fleet closed"})"),
             std::string("fleet closed")},
         std::pair{
             std::string(R"({"type":"auth_result","success":false,"agent_id":"","user_id":""})"),
             std::string("auth failed")}}) {
        core::Status status = dispatch(frame);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(),
                  "auth_required: relay rejected this node; check its fleet access in " + host);
        // Takes the newest event, since the second pass still has the first refusal's event in the
        // sink.
        auto payload = sink_->events().back().value();
        EXPECT_EQ(payload.object().at("message").as_string(), message);
        EXPECT_FALSE(payload.object().at("connected").as_bool());
        // A refusal reports the connection as down but the run as still going; the status does not
        // announce a stop.
        EXPECT_TRUE(payload.object().at("running").as_bool());
    }
}

// An unreadable frame fails with the reader's text and tells nobody else.
TEST_F(DispatcherTest, UnreadableFramesFailWithTheReadersText) {
    // The first text is not JSON at all; the second is valid JSON of a known kind but lacks the
    // job_id that a cancel carries.
    for (std::string frame : {std::string("not json"), std::string(R"({"type":"cancel"})")}) {
        core::Status status = dispatch(frame);
        ASSERT_FALSE(status.ok()) << frame;
        EXPECT_FALSE(status.error().message().empty());
    }
    // Checked once after the loop, which covers both frames because sink and queue accumulate.
    EXPECT_THAT(sink_->lines(), IsEmpty());
    EXPECT_THAT(sent(), IsEmpty());
}

// A graph or plan cancel sets the registered run's flag; the entry stays for its task to remove.
TEST_F(DispatcherTest, FlaggedCancelsSetTheRunsFlag) {
    auto [graph_flag, graph_seen] = rt::make_cancel_flag();
    auto [plan_flag, plan_seen] = rt::make_cancel_flag();
    // The map takes the setting half of the flag, and the test keeps the other half to observe it.
    ASSERT_TRUE(ctx_.graph_cancels->insert("g1", std::move(graph_flag)));
    ASSERT_TRUE(ctx_.plan_cancels->insert("p1", std::move(plan_flag)));
    EXPECT_TRUE(dispatch(R"({"type":"graph_cancel","job_id":"g1"})").ok());
    EXPECT_TRUE(graph_seen.is_cancelled());
    // Checked between the two dispatches, so a graph cancel that also reached the plan map would
    // be noticed.
    EXPECT_FALSE(plan_seen.is_cancelled());
    EXPECT_TRUE(dispatch(R"({"type":"model_plan_cancel","plan_id":"p1"})").ok());
    EXPECT_TRUE(plan_seen.is_cancelled());
    EXPECT_TRUE(ctx_.graph_cancels->contains("g1"));
}

// The live control kinds reach the registry with the right control value.
TEST_F(DispatcherTest, LiveControlGoesToTheRegistry) {
    const std::string id = "0123abcd-0000-4000-8000-00000000abcd";
    // Each raw string ends at the parenthesis followed by a quote, so the quote just before that
    // parenthesis belongs to the JSON and opens the session_id value.
    EXPECT_TRUE(dispatch(R"({"type":"asr_stream_start","session_id":")" + id +
                         R"(","protocol":1,"sample_rate":16000,"input_format":"pcm-s16le"})")
                    .ok());
    EXPECT_TRUE(dispatch(R"({"type":"asr_stream_stop","session_id":")" + id + R"("})").ok());
    EXPECT_TRUE(dispatch(R"({"type":"asr_stream_cancel","session_id":")" + id + R"("})").ok());
    // ElementsAre fixes both order and number of calls, so a repeated or misrouted control fails.
    EXPECT_THAT(registry_->calls, ElementsAre("start " + id, "stop " + id, "cancel " + id));
}

// An inventory request is answered with one inventory_update holding the four records, and a
// closed queue makes it fail with "channel closed".
TEST_F(DispatcherTest, InventoryRequestAnswersWithTheInventory) {
    ASSERT_TRUE(dispatch(R"({"type":"inventory_request"})").ok());
    auto frames = sent();
    // Must hold before frames[0] is read; ASSERT leaves the test on failure.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_THAT(frames[0], ::testing::StartsWith(R"({"type":"inventory_update","capabilities":)"));
    auto value = core::json::parse_value(frames[0]);
    ASSERT_TRUE(value.ok());
    const auto& m = value->object();
    EXPECT_EQ(m.at("system").object().at("hostname").as_string(), "test-host");
    EXPECT_EQ(m.at("capacity").object().at("max_concurrent_jobs").as_u64(), 1u);
    // No engine answers are scripted in this test, and the request still succeeds, with the
    // runtime record carrying the gap as a status.
    EXPECT_EQ(m.at("runtime").object().at("inventory_status").as_string(), "unavailable");

    // Closing the receiving half makes the handler's send fail. It comes last because the fixture
    // has only this one channel.
    queue_.close();
    core::Status closed = dispatch(R"({"type":"inventory_request"})");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message(), "channel closed");
}

}  // namespace
}  // namespace node::agent
