/*
 * Runs one graph job from start to finish: prepares the workspace, downloads the bundle, runs the
 * engine's worker as a child process, forwards its output lines as JSON events, then collects and
 * uploads the results. execute looks up the engine and the cache folder, and execute_with_runtime
 * holds the whole sequence. The worker's standard error is read by a separate coroutine that
 * returns its text over a channel. A cancel is watched for during both transfers and while output
 * lines are read. Once prepared, the workspace is removed on every return.
 */
#include "graph/worker.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "core/utf8_tracker.hpp"
#include "core/whole_file.hpp"
#include "graph/cache.hpp"
#include "graph/detail/artifacts.hpp"
#include "graph/detail/layout.hpp"
#include "graph/upload.hpp"
#include "proc/child.hpp"
#include "proc/collect.hpp"
#include "proc/output_tail.hpp"
#include "quorvane/locator.hpp"

namespace node::graph {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t millis(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A negative count cast to unsigned would become a huge number: -1 would read as
    // 18446744073709551615.
    if (ms < 0)
        return 0;
    return static_cast<std::uint64_t>(ms);
}

core::Error invalid_utf8() {
    return core::Error("stream did not contain valid UTF-8");
}

// The standard-error task: hands the text (or the read error) over on `out`. Dropping `out`
// without a send tells the run the task failed.
asio::awaitable<void> read_stderr(proc::OutputPipe pipe,
                                  rt::Sender<core::Result<std::string>> out) {
    auto text = co_await read_worker_stderr(std::move(pipe));
    (void)out.send(std::move(text));
}

asio::awaitable<core::Result<std::string>> stderr_result(
    rt::Receiver<core::Result<std::string>>& from) {
    auto result = co_await from.recv();
    if (!result)
        co_return core::Error("graph stderr task failed: the task ended without a result");
    co_return std::move(*result);
}

// One line of the worker's output; wrapped because a race needs a default-constructible result.
asio::awaitable<std::optional<core::Result<std::optional<std::string>>>> next_line(
    proc::OutputPipe& out) {
    co_return co_await out.read_line();
}

proc::Command engine_command(const GraphContext& ctx, const std::string& engine,
                             std::vector<std::string> args) {
    proc::Command command(engine, std::move(args));
    // The execute and cancel commands are both built here, so they run with the same environment.
    command.env = ctx.child_env;
    return command;
}

// Argument lists are built outside the coroutines: g++ 12 cannot keep a braced list in a
// coroutine frame.
std::vector<std::string> execute_args(const JobLayout& layout) {
    return {"graph",
            "worker",
            "execute",
            "--bundle",
            layout.bundle.string(),
            "--run-dir",
            layout.run.string(),
            "--json-stream"};
}

// The run folder is all that tells the engine which run to cancel, so it must be the path that
// execute_args passed.
std::vector<std::string> cancel_args(const fs::path& run_dir) {
    return {"graph", "worker", "cancel", "--run-dir", run_dir.string(), "--json"};
}

core::Error cancelled_run() {
    return core::Error("graph job cancelled");
}

// A transfer phase of the run (the bundle download, the upload), ended at once by a cancel: a
// stalled peer must not hold the run, and with it the device's work gate, until the transfer's
// own limits run out. A cancel that came before the phase ends the run before a request goes out.
// The transfer in flight is abandoned with its connection; a download leaves no half file behind.
template <typename T>
asio::awaitable<core::Result<T>> unless_cancelled(asio::awaitable<core::Result<T>> phase,
                                                  const rt::CancelReceiver& cancel) {
    if (cancel.is_cancelled())
        co_return cancelled_run();
    // Wrapped because a race needs a default-constructible result.
    auto wrapped = [](asio::awaitable<core::Result<T>> inner)
        -> asio::awaitable<std::optional<core::Result<T>>> { co_return co_await std::move(inner); };
    // Index 0 is the cancel and index 1 the phase, following the order of the operands. When one
    // side finishes, the operator cancels the other and waits for it to end, so nothing still uses
    // the caller's objects afterwards.
    auto outcome = co_await (wait_for_cancel(cancel) || wrapped(std::move(phase)));
    if (outcome.index() == 0)
        co_return cancelled_run();
    co_return std::move(*std::get<1>(outcome));
}

// The artifacts one after another, then the run manifest.
asio::awaitable<core::Result<UploadCounters>> upload_phase(
    const UploadTarget& target, const std::vector<protocol::GraphRunArtifact>& artifacts,
    const json::Value& manifest) {
    // An error here returns before the manifest is sent, so the relay gets a manifest only after
    // every artifact went through.
    NODE_CO_TRY(UploadCounters counters, co_await upload_artifacts(target, artifacts));
    NODE_CO_CHECK(co_await upload_run_manifest(target.client, target.upload_url_base, manifest));
    co_return counters;
}

}  // namespace

asio::awaitable<core::Result<std::string>> read_worker_stderr(proc::OutputPipe pipe) {
    // Only the end of the text is kept, however much the worker writes, while the UTF-8 check sees
    // every byte, including those the tail has dropped.
    proc::OutputTail tail(proc::stderr_tail_bytes);
    core::Utf8Tracker utf8;
    std::array<char, 8192> buffer{};
    for (;;) {
        auto n = co_await pipe.read_some(std::span<char>(buffer.data(), buffer.size()));
        if (!n)
            co_return std::move(n).error();
        if (*n == 0)
            break;
        std::string_view piece(buffer.data(), *n);
        utf8.feed(piece);
        tail.append(piece);
    }
    // Judged after the last piece, because a read may split a character: "é" can arrive as C3 at
    // the end of one buffer and A9 at the start of the next.
    if (!utf8.finish())
        co_return invalid_utf8();
    std::string_view text = tail.bytes();
    // Cutting by bytes can leave the tail starting inside a character, so that fragment is
    // dropped.
    if (tail.cut())
        text = core::drop_leading_partial_character(text);
    // Copied because text only points into tail, which goes away with this coroutine.
    co_return std::string(text);
}

// Gives the cancel the form a race operand needs. The receiver is taken by reference and must
// outlive the wait.
asio::awaitable<void> wait_for_cancel(const rt::CancelReceiver& cancel) {
    co_await cancel.cancelled();
}

// The outcome is dropped on purpose: whether or not the engine accepts the request,
// execute_with_runtime kills the worker next.
asio::awaitable<void> request_worker_cancel(GraphContext& ctx, std::string engine,
                                            fs::path run_dir) {
    auto command = engine_command(ctx, engine, cancel_args(run_dir));
    (void)co_await proc::run_collect(std::move(command));
}

asio::awaitable<core::Result<GraphRunOutput>> execute_with_runtime(
    GraphContext& ctx, std::string engine, fs::path cache_dir, std::string job_id,
    std::vector<protocol::GraphBundleFile> bundle_files, std::string upload_url_base,
    rt::Sender<json::Value> events, rt::CancelReceiver cancel) {
    const auto started = Clock::now();
    protocol::GraphExecutionMetrics metrics;

    // Arguments of a co_await are named first: g++ 12 mishandles temporaries inside co_await
    // expressions (it can destroy them twice).
    fs::path root = workspace_root(ctx.env);
    NODE_CO_TRY(JobLayout layout, co_await prepare_job_layout(ctx.pool, root, job_id));
    // From here on each return, with an error or not, deletes the workspace. Declared before the
    // worker, it is destroyed after it, so the process object goes first and its folder second.
    GraphWorkspaceCleanup cleanup(layout.workspace);
    // This must follow the preparation, since the free space is asked of the bundle folder, which
    // has to exist by then.
    NODE_CO_CHECK(validate_bundle_capacity(bundle_files, layout.bundle, ctx.env));

    NODE_CO_TRY(net::HttpClient client, relay_client(ctx.timings, ctx.extra_ca_pem));
    const auto download_started = Clock::now();
    auto downloading = download_bundle(client, ctx.pool, bundle_files, layout.bundle, cache_dir);
    NODE_CO_TRY(metrics.bundle_bytes_downloaded,
                co_await unless_cancelled(std::move(downloading), cancel));
    metrics.download_ms = millis(Clock::now() - download_started);

    // The worker.
    const auto execution_started = Clock::now();
    auto command = engine_command(ctx, engine, execute_args(layout));
    command.stdout_mode = proc::Stdio::pipe;
    command.stderr_mode = proc::Stdio::pipe;
    command.own_process_group = true;
    // The early returns in the line loop contain no kill; they rely on this to end the worker when
    // its object is destroyed.
    command.kill_on_drop = true;
    auto executor = co_await asio::this_coro::executor;
    auto spawned = proc::Child::spawn(executor, command);
    if (!spawned) {
        co_return core::Error("failed to start quor.vane graph worker", std::move(spawned).error());
    }
    proc::Child worker = std::move(*spawned);
    // There is a pipe to take only because both streams were set to Stdio::pipe before the spawn.
    proc::OutputPipe out = std::move(*worker.take_stdout());
    auto [stderr_sender, stderr_receiver] = rt::make_channel<core::Result<std::string>>();
    // Standard error has to be drained while standard output is read. Otherwise a worker that
    // fills that pipe would block, and the loop below would wait for a line that never comes. The
    // task is detached, so it owns its pipe and sender.
    asio::co_spawn(executor,
                   read_stderr(std::move(*worker.take_stderr()), std::move(stderr_sender)),
                   asio::detached);

    bool cancelled = false;
    for (;;) {
        // A cancel that is already there is seen before any line is taken.
        if (cancel.is_cancelled()) {
            cancelled = true;
            break;
        }
        auto next = co_await (wait_for_cancel(cancel) || next_line(out));
        if (next.index() == 0) {
            cancelled = true;
            break;
        }
        // Two layers are left after the race: the result reports a read error, and the optional
        // inside it is empty at the end of the output.
        auto line = std::move(*std::get<1>(next));
        if (!line)
            co_return std::move(line).error();
        if (!*line)
            break;  // end of the worker's standard output
        if (!core::is_valid_utf8(**line))
            co_return invalid_utf8();
        // A blank line is not valid JSON, so without this skip it would end the run as a parse
        // error.
        if (core::is_blank(**line))
            continue;
        auto event = json::parse_value(**line);
        if (!event) {
            co_return core::Error("graph worker emitted invalid JSON: " + **line,
                                  std::move(event).error());
        }
        // With no one left to take events the run ends here, and the worker with it.
        if (!events.send(std::move(*event)))
            co_return core::Error("graph event receiver closed");
    }

    if (cancelled) {
        // The order matters: the engine is asked to cancel while the worker and its run folder
        // still exist, then the worker is killed and waited for, and last the standard error task
        // is allowed to finish. Failures in these steps are ignored, as the answer is a cancelled
        // run either way.
        co_await request_worker_cancel(ctx, engine, layout.run);
        (void)worker.kill();
        (void)co_await worker.wait();
        (void)co_await stderr_result(stderr_receiver);
        co_return cancelled_run();
    }

    NODE_CO_TRY(proc::ExitStatus status, co_await worker.wait());
    // Taken before the status is judged, because a failure message includes this text. Unreadable
    // standard error therefore fails even a run that exited with success.
    NODE_CO_TRY(std::string stderr_text, co_await stderr_result(stderr_receiver));
    if (!status.success()) {
        std::string_view trimmed = core::trim(stderr_text);
        // The colon is added only when there is text to follow it, so a silent failure ends with
        // the status.
        co_return core::Error("quor.vane graph worker failed with status " + status.text() +
                              (trimmed.empty() ? std::string() : ": " + std::string(trimmed)));
    }
    metrics.execution_ms = millis(Clock::now() - execution_started);

    // The worker's report.
    fs::path run_json = layout.run / "run.json";
    auto text = co_await ctx.pool.run([&] { return core::read_whole_file(run_json); });
    if (!text)
        co_return core::Error("graph worker completed without run.json", std::move(text).error());
    NODE_CO_TRY(json::Value manifest, json::parse_value(*text));
    // Changes the manifest in place, so it has to come before the collection, which reads it, and
    // before the upload, which sends it.
    NODE_CO_CHECK(co_await normalize_manifest_paths(ctx.pool, manifest, layout.run));
    JobFolders folders{layout.run, layout.bundle};
    NODE_CO_TRY(CollectedArtifacts collected,
                co_await collect_artifacts(ctx.pool, manifest, folders));
    // The warning callback may be unset. Artifacts left out are only reported; they do not fail
    // the run.
    if (ctx.warn) {
        for (const auto& line : collected.left_out)
            ctx.warn(line);
    }
    std::vector<protocol::GraphRunArtifact> artifacts = std::move(collected.records);

    // The upload.
    const auto upload_started = Clock::now();
    // The target refers to the client and the pool instead of owning them; both outlive the
    // upload, which is awaited in this function.
    UploadTarget target{client,          ctx.pool,   ctx.timings,
                        upload_url_base, layout.run, std::move(collected.sources)};
    auto uploading = upload_phase(target, artifacts, manifest);
    NODE_CO_TRY(UploadCounters counters, co_await unless_cancelled(std::move(uploading), cancel));
    const auto finished = Clock::now();
    metrics.upload_ms = millis(finished - upload_started);
    // Also covers the preparation and the collection of artifacts, so the total can exceed the sum
    // of the three phases.
    metrics.total_ms = millis(finished - started);
    metrics.artifact_bytes_uploaded = counters.bytes_uploaded;
    metrics.artifact_parts_uploaded = counters.parts_uploaded;
    metrics.artifact_bytes_reused = counters.bytes_reused;
    metrics.artifact_parts_reused = counters.parts_reused;

    GraphRunOutput output;
    // Moved only now, because the upload was reading the artifacts and the manifest by reference.
    output.artifacts = std::move(artifacts);
    output.run_manifest = std::move(manifest);
    output.metrics = metrics;
    co_return output;
}

asio::awaitable<core::Result<GraphRunOutput>> execute(
    GraphContext& ctx, std::string job_id, std::vector<protocol::GraphBundleFile> bundle_files,
    std::string upload_url_base, rt::Sender<json::Value> events, rt::CancelReceiver cancel) {
    // Looked up afresh for each job and then passed on by value, so one run uses the same engine
    // for its execute and its cancel command.
    std::string engine = co_await quorvane::resolve_quor_vane_binary(ctx.engine_env);
    fs::path cache_dir = asset_cache_root(ctx.env);
    co_return co_await execute_with_runtime(
        ctx, std::move(engine), std::move(cache_dir), std::move(job_id), std::move(bundle_files),
        std::move(upload_url_base), std::move(events), std::move(cancel));
}

}  // namespace node::graph
