#pragma once
// A connection context with stand-ins for everything around the dispatcher: runners that answer
// from a script (and can hold a request until the test lets it go), a live registry that records
// its calls, and one timeline that shows relay frames and console events in the order they
// happened, with the gate's holder noted at every "node:job" event.

#include "agent/detail/connection_context.hpp"
#include "agent/dispatcher.hpp"
#include "agent/request_runners.hpp"
#include "rt/cancel_flag.hpp"
#include "rt/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace node::agent::test {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;

// A latch a stand-in waits on until the test opens it.
struct Latch {
    rt::CancelSender sender;
    rt::CancelReceiver receiver = sender.subscribe();
    void open() { sender.cancel(); }
    awaitable<void> wait() const { co_await receiver.cancelled(); }
};

// The timeline. Relay frames are taken off the outgoing queue whenever an event arrives and when
// the test looks, so their place among the events is exact (queueing never waits, and everything
// runs on the test's one thread).
class Timeline : public core::EventSink {
public:
    Timeline(run_context::OutgoingReceiver out, work_gate::DeviceWorkGate gate)
        : out_(std::move(out)), gate_(std::move(gate)) {}

    void emit(std::string_view name, std::string json_text) override {
        drain();
        changed_.notify_all();
        lines_.push_back(std::string(name) + " " + json_text);
        if (name == "node:job") {
            auto state = gate_.current();
            lines_.push_back("gate " + state.owner + " " + state.activity);
        }
    }

    // Every line so far, the job's timing replaced by "T".
    const std::vector<std::string>& lines() {
        drain();
        return lines_;
    }
    std::vector<std::string> relay_frames() {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.rfind("relay ", 0) == 0)
                out.push_back(line.substr(6));
        return out;
    }
    // Waits until a relay frame containing `needle` has been queued (the test's deadline bounds
    // it).
    awaitable<void> wait_frame(std::string needle) {
        for (;;) {
            for (const auto& line : lines())
                if (line.rfind("relay ", 0) == 0 && line.find(needle) != std::string::npos)
                    co_return;
            // A frame may be taken off the queue by an event's drain before this wait resumes, so
            // either a queued frame or a new event ends the wait.
            co_await (out_.ready() || changed_.wait());
        }
    }
    // The connection's writer ends: later frames are refused.
    void close_queue() {
        drain();
        out_.close();
    }

private:
    void drain() {
        static const std::regex timing("\"generation_time_ms\":[0-9]+");
        while (auto frame = out_.try_recv())
            lines_.push_back("relay " +
                             std::regex_replace(*frame, timing, "\"generation_time_ms\":T"));
    }

    run_context::OutgoingReceiver out_;
    work_gate::DeviceWorkGate gate_;
    std::vector<std::string> lines_;
    rt::Notify changed_;
};

// Scripted answers; each runner call is noted in `calls`.
struct Script {
    std::vector<std::string> calls;

    std::vector<quorvane::JobProgressUpdate> job_progress;
    core::Result<quorvane::GeneratedOutput> generated =
        quorvane::GeneratedOutput{"/work/j.png", "image/png", "image"};
    core::Result<quorvane::DeliveredOutput> delivered =
        quorvane::DeliveredOutput{std::nullopt, std::string("http://127.0.0.1/media/j.png")};
    core::Result<std::string> chat = std::string("hello");
    core::Result<protocol::EmbedOutput> embed =
        protocol::EmbedOutput{std::string("m"), 2, {{0, {0.5, 1.0}}}};
    core::Result<protocol::AsrOutput> asr = protocol::AsrOutput{"words", "en", 1.5, {}, {}};
    core::Result<plugins::ToolRunOutput> tool =
        plugins::ToolRunOutput{{}, core::json::Object{{"ok", true}}, std::nullopt};
    std::vector<core::json::Value> graph_events;
    core::Result<graph::GraphRunOutput> graph = graph::GraphRunOutput{};
    std::vector<model_plan::ModelPlanProgress> plan_progress;
    std::vector<protocol::ModelPlanApplyResult> plan_results;
    std::vector<std::string> installed{"a-model"};

    // Opened when the chat, graph or plan stand-in is entered.
    std::shared_ptr<Latch> entered = std::make_shared<Latch>();
    // Set: the chat, graph or plan body waits for it before answering.
    std::shared_ptr<Latch> hold;
    // The graph and plan stand-ins end with their cancellation once the flag is set.
    bool wait_for_cancel = false;
    // The chat, job, graph or plan stand-in throws this instead of answering (the job, graph and
    // plan ones after sending their progress or events).
    std::optional<std::string> throw_text;
    // The delivery of a job's output throws this instead of answering.
    std::optional<std::string> delivery_throw_text;
    // Runs inside the chat body before it answers.
    std::function<void()> during_chat;
};

class ScriptedRunners final : public RequestRunners {
public:
    explicit ScriptedRunners(std::shared_ptr<Script> s) : s_(std::move(s)) {}

    std::filesystem::path job_work_folder() const override { return "/work"; }

    awaitable<core::Result<quorvane::GeneratedOutput>> generate_job_output(
        std::filesystem::path, std::string job_id, protocol::JobRequest,
        quorvane::ProgressSender progress) override {
        s_->calls.push_back("generate " + job_id);
        for (auto u : s_->job_progress)
            (void)progress.send(u);
        if (s_->throw_text)
            throw std::runtime_error(*s_->throw_text);
        co_return s_->generated;
    }
    awaitable<core::Result<quorvane::DeliveredOutput>> deliver_output(
        quorvane::GeneratedOutput output, bool direct, std::string url) override {
        s_->calls.push_back("deliver " + output.output_kind + (direct ? " direct " : " ") + url);
        if (s_->delivery_throw_text)
            throw std::runtime_error(*s_->delivery_throw_text);
        co_return s_->delivered;
    }
    awaitable<core::Result<std::string>> chat_text(protocol::ChatRequest request) override {
        s_->calls.push_back("chat " +
                            (request.messages.empty() ? "" : request.messages[0].content));
        s_->entered->open();
        if (s_->hold)
            co_await s_->hold->wait();
        if (s_->during_chat)
            s_->during_chat();
        if (s_->throw_text)
            throw std::runtime_error(*s_->throw_text);
        co_return s_->chat;
    }
    awaitable<core::Result<protocol::EmbedOutput>> embed_texts(protocol::EmbedRequest) override {
        s_->calls.push_back("embed");
        co_return s_->embed;
    }
    awaitable<core::Result<protocol::AsrOutput>> transcribe_speech(
        std::string id, protocol::AsrRequest request) override {
        s_->calls.push_back("transcribe " + id + " " + request.audio_url);
        co_return s_->asr;
    }
    awaitable<core::Result<plugins::ToolRunOutput>> run_tool(protocol::ToolRequest, std::string id,
                                                             std::string base) override {
        s_->calls.push_back("tool " + id + " " + base);
        co_return s_->tool;
    }
    awaitable<core::Result<graph::GraphRunOutput>> run_graph(std::string job_id,
                                                             std::vector<protocol::GraphBundleFile>,
                                                             std::string,
                                                             rt::Sender<core::json::Value> events,
                                                             rt::CancelReceiver cancel) override {
        s_->calls.push_back("graph " + job_id);
        s_->entered->open();
        for (const auto& e : s_->graph_events)
            (void)events.send(e);
        if (s_->throw_text)
            throw std::runtime_error(*s_->throw_text);
        if (s_->hold)
            co_await s_->hold->wait();
        if (s_->wait_for_cancel) {
            co_await cancel.cancelled();
            co_return core::Error("graph job cancelled");
        }
        co_return s_->graph;
    }
    awaitable<std::vector<protocol::ModelPlanApplyResult>> execute_plan(
        std::vector<std::string> ids, bool accept, rt::CancelReceiver cancel,
        model_plan::ProgressSender progress) override {
        std::string call = "plan";
        for (const auto& id : ids)
            call += " " + id;
        s_->calls.push_back(call + (accept ? " accept" : ""));
        s_->entered->open();
        for (const auto& p : s_->plan_progress)
            (void)progress.send(p);
        if (s_->throw_text)
            throw std::runtime_error(*s_->throw_text);
        if (s_->hold)
            co_await s_->hold->wait();
        if (s_->wait_for_cancel) {
            co_await cancel.cancelled();
            co_return std::vector<protocol::ModelPlanApplyResult>{
                {ids.at(0), "cancelled", std::string("model plan cancelled")}};
        }
        co_return s_->plan_results;
    }
    awaitable<std::vector<std::string>> installed_models() override { co_return s_->installed; }

private:
    std::shared_ptr<Script> s_;
};

// Notes every call of the live registry.
class RecordingRegistry final : public run_context::LiveSessionRegistry {
public:
    std::vector<std::string> calls;
    awaitable<void> start(protocol::server::AsrStreamStart r) override {
        calls.push_back("start " + r.session_id);
        co_return;
    }
    awaitable<void> stop(std::string id, run_context::LiveStop control) override {
        calls.push_back("stop " + id +
                        (control == run_context::LiveStop::Stop ? " stop" : " cancel"));
        co_return;
    }
    awaitable<void> feed_binary(std::string) override { co_return; }
    awaitable<void> cancel_all() override { co_return; }
};

// "" for success, else the error's text.
inline std::string error_text(const core::Status& status) {
    return status ? std::string() : status.error().message();
}

// One connection's context wired to the stand-ins.
struct Connection {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    work_gate::DeviceWorkGate gate;
    std::shared_ptr<Timeline> timeline;
    std::shared_ptr<RecordingRegistry> live = std::make_shared<RecordingRegistry>();
    ConnectionContext ctx;
    SharedRunners runners = std::make_shared<ScriptedRunners>(script);

    Connection() {
        auto [tx, rx] = rt::make_channel<run_context::OutgoingFrame>();
        timeline = std::make_shared<Timeline>(std::move(rx), gate);
        auto app = std::make_shared<agent::RelayApp>();
        app->events = timeline;
        // Nothing here may reach a real engine: the inventory's probes find none.
        app->engine_env.quorvane_bin = "/nonexistent/quor.vane";
        app->plugin_options.system_folders.clear();
        ctx.app = std::move(app);
        ctx.outgoing = std::move(tx);
        ctx.graph_cancels = std::make_shared<CancelMap>();
        ctx.plan_cancels = std::make_shared<CancelMap>();
        ctx.work_gate = gate;
        ctx.live_sessions = live;
    }

    awaitable<core::Status> dispatch(std::string text) {
        co_return co_await handle_server_message(ctx, std::move(text), runners);
    }
    bool gate_idle() const { return gate.current().owner.empty(); }
    // Returns once nobody holds the gate (the test's deadline bounds the wait).
    awaitable<void> wait_gate_idle() {
        auto watch = gate.subscribe();
        while (!gate_idle())
            co_await watch.changed();
    }
};

}  // namespace node::agent::test
