#pragma once
// The runners behind the relay's request kinds: the engine driver's chat, embedding,
// transcription and media generation, the delivery of a job's output, the tool runner, the graph
// runner and the model plan. The dispatcher reaches them only through this interface, so the
// order of its messages, events and gate changes can be checked with stand-ins that answer at
// once, and the node itself uses `engine_runners`, which calls the real ones with the
// relay handle's environment.
//
// A task that a request starts (a graph run, a model plan) may outlive the dispatch that started
// it, so the runners are shared.

#include "agent/relay_app.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "graph/worker.hpp"
#include "model_plan/progress.hpp"
#include "plugins/tool_run.hpp"
#include "protocol/engine_records.hpp"
#include "protocol/request_records.hpp"
#include "protocol/result_records.hpp"
#include "quorvane/job_output.hpp"
#include "quorvane/media_job.hpp"
#include "quorvane/progress.hpp"
#include "rt/cancel_flag.hpp"
#include "rt/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace node::agent {

class RequestRunners {
public:
    virtual ~RequestRunners() = default;

    // The folder a job's files lie in.
    virtual std::filesystem::path job_work_folder() const = 0;
    // Generates a job's output; sends progress on `progress` while it runs and drops it when it
    // returns.
    virtual boost::asio::awaitable<core::Result<quorvane::GeneratedOutput>> generate_job_output(
        std::filesystem::path work_folder, std::string job_id, protocol::JobRequest request,
        quorvane::ProgressSender progress) = 0;
    // Puts the output inline or uploads it to `upload_url`.
    virtual boost::asio::awaitable<core::Result<quorvane::DeliveredOutput>> deliver_output(
        quorvane::GeneratedOutput output, bool direct_image, std::string upload_url) = 0;

    virtual boost::asio::awaitable<core::Result<std::string>> chat_text(
        protocol::ChatRequest request) = 0;
    virtual boost::asio::awaitable<core::Result<protocol::EmbedOutput>> embed_texts(
        protocol::EmbedRequest request) = 0;
    virtual boost::asio::awaitable<core::Result<protocol::AsrOutput>> transcribe_speech(
        std::string asr_id, protocol::AsrRequest request) = 0;

    virtual boost::asio::awaitable<core::Result<plugins::ToolRunOutput>> run_tool(
        protocol::ToolRequest request, std::string tool_id, std::string upload_url_base) = 0;

    // Runs a graph; sends every worker event on `events` and drops it when it returns.
    virtual boost::asio::awaitable<core::Result<graph::GraphRunOutput>> run_graph(
        std::string job_id, std::vector<protocol::GraphBundleFile> bundle_files,
        std::string upload_url_base, rt::Sender<core::json::Value> events,
        rt::CancelReceiver cancel) = 0;

    // Runs a model plan; drops `progress` before it returns.
    virtual boost::asio::awaitable<std::vector<protocol::ModelPlanApplyResult>> execute_plan(
        std::vector<std::string> model_ids, bool accept_model_licenses, rt::CancelReceiver cancel,
        model_plan::ProgressSender progress) = 0;
    // The models installed in the engine now.
    virtual boost::asio::awaitable<std::vector<std::string>> installed_models() = 0;
};

using SharedRunners = std::shared_ptr<RequestRunners>;

// The real runners, with the engine, graph and plug-in settings of `app`.
SharedRunners engine_runners(App app);

}  // namespace node::agent
