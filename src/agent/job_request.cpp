// Generation jobs. The body reports a first step at once, forwards the engine's progress while it
// works, then delivers the output (inline Base64 for a direct image, an upload otherwise) and
// answers with one "result". Every progress of the job is queued before its result, because the
// body waits for the forwarder to drain the progress channel before it builds the result.

#include "agent/detail/request_kinds.hpp"

#include "core/record.hpp"
#include "rt/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace node::agent {

namespace {

namespace to_relay = protocol::to_relay;
using boost::asio::awaitable;

// The first progress counts a job of 0 or 1 steps as one step.
std::uint32_t first_total_steps(std::uint32_t steps) {
    return steps >= 2 ? steps : 1;
}

awaitable<void> forward_job_progress(std::string job_id, std::optional<std::string> lease_id,
                                     quorvane::ProgressReceiver updates,
                                     run_context::OutgoingSender outgoing) {
    while (auto update = co_await updates.recv()) {
        // A progress the queue no longer takes is dropped; the job's result meets the closed
        // queue anyway and ends the request.
        (void)run_context::queue_message(
            outgoing,
            to_relay::Progress{job_id, lease_id, update->current, update->total, std::nullopt});
    }
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

to_relay::Result failed_result(const protocol::server::Job& job, std::string output_kind,
                               std::string error) {
    to_relay::Result result;
    result.job_id = job.job_id;
    result.lease_id = job.lease_id;
    result.owner_user_id = job.owner_user_id;
    result.success = false;
    result.output_kind = std::move(output_kind);
    result.error = std::move(error);
    return result;
}

std::string kind_word(const protocol::JobRequest& request) {
    return std::string(core::json::word_of(request.kind));
}

// The engine run's outcome. A run that throws is a failed run with the thrown text, answered like
// any other, so that the progress it reported before is still forwarded ahead of the result.
awaitable<core::Result<quorvane::GeneratedOutput>> generate(const SharedRunners& runners,
                                                            const protocol::server::Job& job,
                                                            quorvane::ProgressSender progress) {
    std::string thrown;
    try {
        // Named arguments only: g++ 12 mishandles temporaries inside co_await expressions.
        std::filesystem::path work_folder = runners->job_work_folder();
        co_return co_await runners->generate_job_output(std::move(work_folder), job.job_id,
                                                        job.request, std::move(progress));
    } catch (const std::exception& e) {
        if (is_cancellation(e))
            throw;
        thrown = e.what();
    }
    co_return core::Error(std::move(thrown));
}

// The delivery's outcome. A delivery that throws (the whole file for an inline image not fitting
// in memory, say) has failed after generation, like a refused upload.
awaitable<core::Result<quorvane::DeliveredOutput>> deliver(const SharedRunners& runners,
                                                           quorvane::GeneratedOutput output,
                                                           const protocol::server::Job& job) {
    std::string thrown;
    try {
        co_return co_await runners->deliver_output(std::move(output), job.direct_image,
                                                   job.upload_url);
    } catch (const std::exception& e) {
        if (is_cancellation(e))
            throw;
        thrown = e.what();
    }
    co_return core::Error(std::move(thrown));
}

awaitable<Reply> run_job(ConnectionContext ctx, SharedRunners runners, protocol::server::Job job) {
    // Whether the queue took the first progress is not checked: a closed queue shows at the
    // result.
    (void)run_context::queue_message(
        ctx.outgoing, to_relay::Progress{job.job_id, job.lease_id, 0,
                                         first_total_steps(job.request.steps), std::nullopt});

    auto [progress, updates] = rt::make_channel<quorvane::JobProgressUpdate>();
    auto executor = co_await boost::asio::this_coro::executor;
    rt::TaskHandle forwarder = rt::spawn_task(
        executor, forward_job_progress(job.job_id, job.lease_id, std::move(updates), ctx.outgoing),
        "job progress forwarder");

    const auto started = std::chrono::steady_clock::now();
    auto generated = co_await generate(runners, job, std::move(progress));
    co_await forwarder.join();

    if (!generated)
        co_return Reply{failed_result(job, kind_word(job.request), generated.error().message()),
                        false};

    std::string output_kind = generated->output_kind;
    std::string content_type = generated->content_type;
    auto delivered = co_await deliver(runners, std::move(*generated), job);
    if (!delivered)
        co_return Reply{failed_result(job, std::move(output_kind),
                                      "post-generation: " + delivered.error().message()),
                        false};

    to_relay::Result result;
    result.job_id = job.job_id;
    result.lease_id = job.lease_id;
    result.owner_user_id = job.owner_user_id;
    result.success = true;
    result.image_url = delivered->image_url;
    result.media_url = std::move(delivered->image_url);
    result.image_data = delivered->image_data;
    result.media_data = std::move(delivered->image_data);
    result.content_type = std::move(content_type);
    result.output_kind = std::move(output_kind);
    result.seed = job.request.seed;
    result.generation_time_ms = elapsed_ms(started);
    co_return Reply{std::move(result), true};
}

}  // namespace

GatedRequest job_request(const ConnectionContext& ctx, SharedRunners runners,
                         protocol::server::Job job) {
    JobStart start{job.job_id, kind_word(job.request), job.client_id, job.request.prompt,
                   job.request.model};
    // The error reply needs only the job's ids and kind, not its (possibly large) inputs.
    protocol::server::Job ids;
    ids.job_id = job.job_id;
    ids.lease_id = job.lease_id;
    ids.owner_user_id = job.owner_user_id;
    ids.request.kind = job.request.kind;
    GatedBody body;
    body.failure = [ids = std::move(ids)](std::string error) {
        return Reply{failed_result(ids, kind_word(ids.request), std::move(error)), false};
    };
    body.run = [ctx, runners = std::move(runners), job = std::move(job)]() {
        return run_job(ctx, runners, job);
    };
    return GatedRequest{std::move(start), std::move(body)};
}

}  // namespace node::agent
