/*
 * Turns one job request into an engine command line, runs the engine and hands back the file it
 * wrote. generate_job_output checks the job id, readies the work folder and clears the earlier
 * output, then passes control to the branch for the job's kind. Each branch resolves the engine,
 * builds its arguments, runs it to the end and finishes in `completed`, which looks for the
 * output; image and video jobs place their input files before the run. An image run is followed
 * through its progress lines, while music and video runs are collected and quoted on failure. Two
 * runs with the same job id use the same file names.
 */
#include "quorvane/media_job.hpp"

#include "core/base64.hpp"
#include "core/private_folder.hpp"
#include "core/text.hpp"
#include "proc/collect.hpp"
#include "quorvane/detail/arg_text.hpp"
#include "quorvane/detail/download.hpp"
#include "quorvane/locator.hpp"

#include <system_error>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace node::quorvane {

namespace {

using Args = std::vector<std::string>;

// What differs between the kinds. The extension carries its own dot, because output_path appends
// it straight to the job id. The content type and output kind travel on in GeneratedOutput, where
// the kind "image" is what allows inline delivery.
struct KindConstants {
    const char* subcommand;
    const char* default_model;
    const char* extension;
    const char* content_type;
    const char* output_kind;
};

// The returned reference stays valid after the call because the three tables are static. The image
// case leaves the switch, so a value that matches no case gets the image table too.
const KindConstants& constants(protocol::JobKind kind) {
    static const KindConstants image{"image", "image-klein-9b", ".png", "image/png", "image"};
    static const KindConstants music{"music", "music-acestep", ".wav", "audio/wav", "music"};
    static const KindConstants video{"video", "video-ltx23-av-mlx", ".mp4", "video/mp4", "video"};
    switch (kind) {
        case protocol::JobKind::music:
            return music;
        case protocol::JobKind::video:
            return video;
        case protocol::JobKind::image:
            break;
    }
    return image;
}

// Falls back to the default when the model is absent; a model that is present but empty is passed
// on as given.
std::string model_of(const protocol::JobRequest& request) {
    return request.model ? *request.model : constants(request.kind).default_model;
}

// The extension is appended as text, so the image job "a.b" writes "a.b.png"; replacing an
// extension would lose the ".b" and let different ids share one file.
fs::path output_path(const fs::path& folder, const std::string& job_id, protocol::JobKind kind) {
    return folder / (job_id + constants(kind).extension);
}

void add(Args& args, std::string option, std::string value) {
    args.push_back(std::move(option));
    args.push_back(std::move(value));
}

// The path between double quotes, backslashes and double quotes escaped.
std::string quoted_path(const fs::path& path) {
    // A file named a"b comes out as "a\"b", which keeps the end of the path recognizable in an
    // error text.
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A missing file is not an error for fs::remove, so the first job with an id passes. A symbolic
// link is removed itself, not the file it points to.
core::Status clear_stale_output(const fs::path& output) {
    std::error_code ec;
    fs::remove(output, ec);
    if (ec) {
        return core::Error("cannot remove the earlier output " + quoted_path(output) + ": " +
                           ec.message());
    }
    return {};
}

// Exit status 0 alone does not prove that a file was written, so the name is looked up before
// success is reported. The lookup stands to the left of ||, so `ec` is set before it is read; any
// other lookup failure gives the same error as a missing file.
core::Result<GeneratedOutput> completed(const fs::path& output, protocol::JobKind kind) {
    std::error_code ec;
    if (fs::symlink_status(output, ec).type() == fs::file_type::not_found || ec) {
        return core::Error("quor.vane reported success but produced no file at " +
                           quoted_path(output));
    }
    const auto& k = constants(kind);
    return GeneratedOutput{output, k.content_type, k.output_kind};
}

// The input image of an image or video job: fetched when a URL is given, else decoded from the
// inline data. Returns the file written, or none when the request names no input.
asio::awaitable<core::Result<std::optional<fs::path>>> place_input(
    const fs::path& folder, const std::string& job_id, const protocol::JobRequest& request,
    std::string stem, const rt::Timings& timings) {
    // The URL wins when the request holds both a URL and inline data. The file ending is fixed by
    // the source (".png" for fetched, ".jpg" for inline data), not by the content.
    if (request.input_image_url) {
        fs::path target = folder / (job_id + stem + ".png");
        NODE_CO_CHECK(co_await download_to(*request.input_image_url, target, timings));
        co_return std::optional<fs::path>(target);
    }
    if (request.input_image_data) {
        // Decoded before the target is named or written, so bad Base64 ends the job without
        // leaving a file.
        auto bytes = core::decode_base64(*request.input_image_data);
        if (!bytes.ok())
            co_return core::Error("bad input_image_data: " + bytes.error().message());
        fs::path target = folder / (job_id + stem + ".jpg");
        NODE_CO_CHECK(write_file(target, *bytes));
        co_return std::optional<fs::path>(target);
    }
    // No input is a success with an empty optional, which callers must tell apart from an error.
    co_return std::optional<fs::path>();
}

// A collected run whose failure text quotes the trimmed standard error.
asio::awaitable<core::Status> run_collected(std::string program, Args args, std::string what) {
    proc::Command command(std::move(program), std::move(args));
    command.stdin_mode = proc::Stdio::null;
    // A failure to start the engine returns here with its own error; the text below is for an
    // engine that ran and ended without success.
    NODE_CO_TRY(auto output, co_await proc::run_collect(std::move(command)));
    if (!output.status.success()) {
        co_return core::Error("quor.vane " + what + " generate failed: " + engine_text(output.err));
    }
    co_return core::Status{};
}

// A plain function for the same reason as which_args in locator.cpp: the braced list stays out of
// a coroutine frame. The same holds for image_head.
Args help_args() {
    return {"image", "generate", "--help"};
}

// The prompt travels as the value of --prompt, not as a positional argument, so an image job needs
// no finish_positional.
Args image_head(const protocol::JobRequest& r, const std::string& model, const fs::path& output) {
    return {"image",    "generate",
            "--prompt", r.prompt,
            "--model",  model,
            "--output", output.string(),
            "--width",  std::to_string(r.width),
            "--height", std::to_string(r.height)};
}

// A prompt that begins with "-" goes last, after "--", so that the engine cannot take it for an
// option; every other prompt stays in its place right after the subcommand.
bool prompt_after_dashes(const std::string& prompt) {
    return prompt.starts_with('-');
}

// Works as a pair with finish_positional, which must get the same prompt: exactly one of the two
// adds it. "rain" gives `music generate rain ...`, while "-rain" gives `music generate ... --
// -rain`.
Args positional_head(const char* subcommand, const std::string& prompt) {
    Args args = {subcommand, "generate"};
    if (!prompt_after_dashes(prompt))
        args.push_back(prompt);
    return args;
}

// Must be called after the last option has been added, since by convention whatever follows "--"
// is no longer read as an option.
void finish_positional(Args& args, const std::string& prompt) {
    if (!prompt_after_dashes(prompt))
        return;
    args.emplace_back("--");
    args.push_back(prompt);
}

// A "/" would move the job's files to another folder, and a NUL would cut the path short at the
// system call. The id ".." passes, as the extension turns it into the plain file name "...png".
core::Status check_job_id(const std::string& job_id) {
    if (job_id.find('/') != std::string::npos || job_id.find('\0') != std::string::npos) {
        return core::Error("invalid job id \"" + job_id +
                           "\": a job id names files in the work folder and may not hold \"/\"");
    }
    return {};
}

}  // namespace

asio::awaitable<core::Result<GeneratedOutput>> generate_job_output(
    fs::path work_folder, std::string job_id, protocol::JobRequest request,
    std::optional<ProgressSender> progress, rt::Timings timings, EngineEnvironment env) {
    // The sender lives in this frame (or the image branch's) and goes when the job ends.
    NODE_CO_CHECK(check_job_id(job_id));
    // Runs after the id check, so a refused id leaves the disk untouched, and before the removal
    // below, which works inside this folder.
    NODE_CO_CHECK(core::ensure_private_folder(work_folder));
    // Output files stay after a job; one left by an earlier job with the same id must not pass
    // for the output of this run when the engine ends well without writing.
    NODE_CO_CHECK(clear_stale_output(output_path(work_folder, job_id, request.kind)));
    switch (request.kind) {
        case protocol::JobKind::image:
            co_return co_await generate_image(std::move(work_folder), std::move(job_id),
                                              std::move(request), std::move(progress), timings,
                                              std::move(env));
        case protocol::JobKind::music:
            co_return co_await generate_music(std::move(work_folder), std::move(job_id),
                                              std::move(request), std::move(env));
        case protocol::JobKind::video:
            break;
    }
    co_return co_await generate_video(std::move(work_folder), std::move(job_id), std::move(request),
                                      timings, std::move(env));
}

// Input files are placed before the engine starts, so a failed download or decode ends the job
// without a generation run.
asio::awaitable<core::Result<GeneratedOutput>> generate_image(
    fs::path folder, std::string job_id, protocol::JobRequest request,
    std::optional<ProgressSender> progress, rt::Timings timings, EngineEnvironment env) {
    fs::path output = output_path(folder, job_id, request.kind);
    std::string engine = co_await resolve_quor_vane_binary(env);
    Args args = image_head(request, model_of(request), output);

    // Asks the engine's own help text whether it knows --progress-json. A probe that fails merely
    // leaves the option out: the job goes on, and progress can still come from plain "Generating
    // (" lines.
    auto help = co_await quor_vane_output(help_args(), env);
    if (help.ok() && help->status.success() &&
        core::decode_utf8_lossy(help->out).find("--progress-json") != std::string::npos) {
        args.emplace_back("--progress-json");
    }
    if (request.negative_prompt && !request.negative_prompt->empty()) {
        add(args, "--negative-prompt", *request.negative_prompt);
    }
    // A step count of 0 means none was requested, and the option is left out.
    if (request.steps != 0)
        add(args, "--steps", std::to_string(request.steps));
    // Unlike the step count, the seed is optional in the record, so a seed of 0 is passed on.
    if (request.seed)
        add(args, "--seed", std::to_string(*request.seed));
    NODE_CO_TRY(auto input, co_await place_input(folder, job_id, request, "-input", timings));
    if (input) {
        add(args, "--input", input->string());
        // A strength without an input image is ignored.
        if (request.input_strength)
            add(args, "--strength", decimal_arg(*request.input_strength));
    }
    if (request.reference_image_urls) {
        const auto& urls = *request.reference_image_urls;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            // An empty entry is skipped but still counts in the numbering: with the second of
            // three URLs empty, the files are id-ref-0.png and id-ref-2.png. The options keep the
            // order of the list.
            if (urls[i].empty())
                continue;
            fs::path target = folder / (job_id + "-ref-" + std::to_string(i) + ".png");
            NODE_CO_CHECK(co_await download_to(urls[i], target, timings));
            add(args, "--ref-image", target.string());
        }
    }

    proc::Command command(std::move(engine), std::move(args));
    command.stdin_mode = proc::Stdio::null;
    NODE_CO_CHECK(co_await run_streaming_with_progress(std::move(command), std::move(progress)));
    co_return completed(output, request.kind);
}

// Takes no timings and no progress sender, because a music job fetches nothing and reports nothing
// while it runs.
asio::awaitable<core::Result<GeneratedOutput>> generate_music(fs::path folder, std::string job_id,
                                                              protocol::JobRequest request,
                                                              EngineEnvironment env) {
    fs::path output = output_path(folder, job_id, request.kind);
    std::string engine = co_await resolve_quor_vane_binary(env);
    Args args = positional_head("music", request.prompt);
    add(args, "--model", model_of(request));
    add(args, "--output", output.string());
    args.emplace_back("--quiet");
    if (request.duration_seconds)
        add(args, "--duration", decimal_arg(*request.duration_seconds));
    if (request.steps != 0)
        add(args, "--steps", std::to_string(request.steps));
    if (request.seed)
        add(args, "--seed", std::to_string(*request.seed));
    // Lyrics of white space alone count as none; others are passed on untrimmed.
    if (request.lyrics && !core::is_blank(*request.lyrics))
        add(args, "--lyrics", *request.lyrics);
    finish_positional(args, request.prompt);

    NODE_CO_CHECK(co_await run_collected(std::move(engine), std::move(args), "music"));
    co_return completed(output, request.kind);
}

asio::awaitable<core::Result<GeneratedOutput>> generate_video(fs::path folder, std::string job_id,
                                                              protocol::JobRequest request,
                                                              rt::Timings timings,
                                                              EngineEnvironment env) {
    fs::path output = output_path(folder, job_id, request.kind);
    std::string engine = co_await resolve_quor_vane_binary(env);
    Args args = positional_head("video", request.prompt);
    add(args, "--model", model_of(request));
    add(args, "--output", output.string());
    add(args, "--width", std::to_string(request.width));
    add(args, "--height", std::to_string(request.height));
    args.emplace_back("--quiet");
    if (request.duration_seconds)
        add(args, "--duration", decimal_arg(*request.duration_seconds));
    if (request.fps)
        add(args, "--fps", std::to_string(*request.fps));
    // Duration, frame rate and frame count are passed on independently, each when present; nothing
    // here reconciles them.
    if (request.num_frames)
        add(args, "--num-frames", std::to_string(*request.num_frames));
    if (request.seed)
        add(args, "--seed", std::to_string(*request.seed));
    // The stem differs from the "-input" of image jobs, so the input files of an image and a video
    // job with the same id stay apart.
    NODE_CO_TRY(auto input, co_await place_input(folder, job_id, request, "-video-input", timings));
    if (input) {
        add(args, "--image", input->string());
        if (request.input_strength)
            add(args, "--image-strength", decimal_arg(*request.input_strength));
    }
    // Stays below the input options, which would otherwise land behind the "--".
    finish_positional(args, request.prompt);

    NODE_CO_CHECK(co_await run_collected(std::move(engine), std::move(args), "video"));
    co_return completed(output, request.kind);
}

}  // namespace node::quorvane
