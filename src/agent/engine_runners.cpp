#include "agent/request_runners.hpp"

#include "model_plan/execute.hpp"
#include "quorvane/chat.hpp"
#include "quorvane/embed.hpp"
#include "quorvane/engine_environment.hpp"
#include "quorvane/inventory.hpp"
#include "quorvane/transcribe.hpp"
#include "rt/blocking_pool.hpp"

#include <optional>
#include <utility>

namespace node::agent {

namespace {

using boost::asio::awaitable;

class EngineRunners final : public RequestRunners {
public:
    explicit EngineRunners(App app) : app_(std::move(app)) {}

    // Asked for before generation: the job body passes the path back into `generate_job_output`,
    // so both steps use the same folder.
    std::filesystem::path job_work_folder() const override {
        return quorvane::node_work_folder(app_->engine_env);
    }

    awaitable<core::Result<quorvane::GeneratedOutput>> generate_job_output(
        std::filesystem::path work_folder, std::string job_id, protocol::JobRequest request,
        quorvane::ProgressSender progress) override {
        co_return co_await quorvane::generate_job_output(std::move(work_folder), std::move(job_id),
                                                         std::move(request), std::move(progress),
                                                         app_->timings, app_->engine_env);
    }

    awaitable<core::Result<quorvane::DeliveredOutput>> deliver_output(
        quorvane::GeneratedOutput output, bool direct_image, std::string upload_url) override {
        co_return co_await quorvane::deliver_output(std::move(output), direct_image,
                                                    std::move(upload_url), app_->timings);
    }

    awaitable<core::Result<std::string>> chat_text(protocol::ChatRequest request) override {
        co_return co_await quorvane::chat_text(std::move(request), app_->engine_env);
    }

    awaitable<core::Result<protocol::EmbedOutput>> embed_texts(
        protocol::EmbedRequest request) override {
        co_return co_await quorvane::embed_texts(std::move(request), app_->engine_env);
    }

    awaitable<core::Result<protocol::AsrOutput>> transcribe_speech(
        std::string asr_id, protocol::AsrRequest request) override {
        co_return co_await quorvane::transcribe_speech(std::move(asr_id), std::move(request),
                                                       app_->timings, app_->engine_env);
    }

    awaitable<core::Result<plugins::ToolRunOutput>> run_tool(protocol::ToolRequest request,
                                                             std::string tool_id,
                                                             std::string upload_url_base) override {
        co_return co_await plugins::run_tool(std::move(request), std::move(tool_id),
                                             std::move(upload_url_base), app_->plugin_options);
    }

    awaitable<core::Result<graph::GraphRunOutput>> run_graph(
        std::string job_id, std::vector<protocol::GraphBundleFile> bundle_files,
        std::string upload_url_base, rt::Sender<core::json::Value> events,
        rt::CancelReceiver cancel) override {
        // A node run hands in its blocking pool; a handle without one (a bare test set-up) gets a
        // small pool for this run alone, stopped when the run has returned.
        std::optional<rt::BlockingPool> own_pool;
        rt::BlockingPool* pool = app_->pool;
        if (pool == nullptr)
            pool = &own_pool.emplace(1);
        graph::GraphContext ctx = graph_context(*app_, *pool);
        co_return co_await graph::execute(ctx, std::move(job_id), std::move(bundle_files),
                                          std::move(upload_url_base), std::move(events),
                                          std::move(cancel));
    }

    // Outcomes come back per model, with no error result for the plan as a whole; the plan task
    // turns a throw into a "failed" entry for each requested id.
    awaitable<std::vector<protocol::ModelPlanApplyResult>> execute_plan(
        std::vector<std::string> model_ids, bool accept_model_licenses, rt::CancelReceiver cancel,
        model_plan::ProgressSender progress) override {
        co_return co_await model_plan::execute(std::move(model_ids), accept_model_licenses,
                                               std::move(cancel), std::move(progress),
                                               app_->engine_env);
    }

    awaitable<std::vector<std::string>> installed_models() override {
        co_return co_await quorvane::installed_models(app_->engine_env);
    }

private:
    App app_;
};

}  // namespace

SharedRunners engine_runners(App app) {
    return std::make_shared<EngineRunners>(std::move(app));
}

}  // namespace node::agent
