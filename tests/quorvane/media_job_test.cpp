// Generation jobs: engine command lines, input files, progress, completion and failure texts.

#include "quorvane/media_job.hpp"

#include "core/base64.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/engine_sandbox.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <fstream>

#include <unistd.h>

namespace node::quorvane {
namespace {

using namespace node::testing;
using fakes::FakeHttpServer;
using fakes::FakeReply;
using protocol::JobKind;
using protocol::JobRequest;

constexpr const char* engine_scenario = R"js([
  {"when": ["image", "generate", "--help"], "do": [{"stdout": "usage: [--progress-json]\n"}]},
  {"when": ["image", "generate"], "do": [
    {"stderr": "Generating (1/2)\n"}, {"stderr": "Generating (1/2)\nGenerating (2/2)\n"},
    {"write": {"after": "--output", "text": "PNG"}}]},
  {"when": ["music", "generate"], "do": [{"write": {"after": "--output", "text": "WAV"}}]},
  {"when": ["video", "generate"], "do": [{"write": {"after": "--output", "text": "MP4"}}]}
])js";

JobRequest job(JobKind kind, std::string prompt = "a cat") {
    JobRequest r;
    r.kind = kind;
    r.prompt = std::move(prompt);
    r.width = 512;
    r.height = 256;
    return r;
}

class MediaJob : public ::testing::Test {
protected:
    MediaJob() : box(engine_scenario) {}

    core::Result<GeneratedOutput> generate(JobRequest request, std::string job_id = "job1",
                                           std::optional<ProgressSender> progress = std::nullopt) {
        return run_task(
            ioc, generate_job_output(box.work_folder(), std::move(job_id), std::move(request),
                                     std::move(progress), rt::Timings{}, box.env()));
    }
    // The engine's calls other than the help probe.
    std::vector<Args> runs() const {
        std::vector<Args> out;
        for (auto& call : box.calls()) {
            if (call.size() == 3 && call[2] == "--help")
                continue;
            out.push_back(call);
        }
        return out;
    }
    std::string out(std::string_view name) const { return (box.work_folder() / name).string(); }

    boost::asio::io_context ioc;
    EngineSandbox box;
    FakeHttpServer server{ioc};
};

// A bare image job runs exactly the size and model arguments, plus "--progress-json" because the
// engine's help mentions it; its progress arrives in order, repeats dropped, and the channel
// closes when the job ends.
TEST_F(MediaJob, ImageBareArgumentsAndProgress) {
    auto [tx, rx] = rt::make_channel<JobProgressUpdate>();
    auto result = generate(job(JobKind::image), "job1", std::move(tx));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->path, box.work_folder() / "job1.png");
    EXPECT_EQ(result->content_type, "image/png");
    EXPECT_EQ(result->output_kind, "image");
    EXPECT_EQ(read_file(result->path), "PNG");
    EXPECT_EQ(box.calls().front(), (Args{"image", "generate", "--help"}));
    EXPECT_EQ(runs(), (std::vector<Args>{{"image", "generate", "--prompt", "a cat", "--model",
                                          "image-klein-9b", "--output", out("job1.png"), "--width",
                                          "512", "--height", "256", "--progress-json"}}));
    std::vector<JobProgressUpdate> seen;
    while (auto update = run_task(ioc, rx.recv()))
        seen.push_back(*update);
    EXPECT_EQ(seen, (std::vector<JobProgressUpdate>{{1, 2}, {2, 2}}));
}

// The progress switch needs a help run that exits 0 and mentions it.
TEST_F(MediaJob, ProgressSwitchOnlyFromSuccessfulHelp) {
    box.engine().set_scenario(R"js([
      {"when": ["image", "generate", "--help"], "do": [{"stdout": "--progress-json"}, {"exit": 1}]},
      {"when": ["image", "generate"], "do": [{"write": {"after": "--output", "text": "PNG"}}]}])js");
    ASSERT_TRUE(generate(job(JobKind::image)).ok());
    EXPECT_EQ(runs().back().back(), "256");
}

// Every optional image argument in its place: a negative prompt of one space counts, the URL wins
// over inline data, strength follows the input, and reference images keep their positions
// (empty entries skipped but counted).
TEST_F(MediaJob, ImageFullArguments) {
    server.push(FakeReply::ok("input-bytes"));
    server.push(FakeReply::ok("ref-a"));
    server.push(FakeReply::ok("ref-b"));
    JobRequest r = job(JobKind::image);
    r.negative_prompt = " ";
    r.steps = 30;
    r.seed = -1;
    r.model = "image-x";
    r.input_image_url = server.url("/in.png");
    r.input_image_data = "not base64 at all";
    r.input_strength = 0.75f;
    r.reference_image_urls = Args{"", server.url("/a"), "", server.url("/b")};
    auto result = generate(r);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(runs().back(), (Args{"image",
                                   "generate",
                                   "--prompt",
                                   "a cat",
                                   "--model",
                                   "image-x",
                                   "--output",
                                   out("job1.png"),
                                   "--width",
                                   "512",
                                   "--height",
                                   "256",
                                   "--progress-json",
                                   "--negative-prompt",
                                   " ",
                                   "--steps",
                                   "30",
                                   "--seed",
                                   "-1",
                                   "--input",
                                   out("job1-input.png"),
                                   "--strength",
                                   "0.75",
                                   "--ref-image",
                                   out("job1-ref-1.png"),
                                   "--ref-image",
                                   out("job1-ref-3.png")}));
    EXPECT_EQ(read_file(out("job1-input.png")), "input-bytes");
    EXPECT_EQ(read_file(out("job1-ref-1.png")), "ref-a");
    EXPECT_EQ(read_file(out("job1-ref-3.png")), "ref-b");
}

// Inline data is decoded strictly into id-input.jpg; an empty negative prompt adds nothing.
TEST_F(MediaJob, ImageInlineInput) {
    JobRequest r = job(JobKind::image);
    r.negative_prompt = "";
    r.input_image_data = core::encode_base64(std::string("\xff\xd8jpeg", 6));
    ASSERT_TRUE(generate(r).ok());
    EXPECT_EQ(read_file(out("job1-input.jpg")), std::string("\xff\xd8jpeg", 6));
    Args args = runs().back();
    EXPECT_EQ(Args(args.end() - 2, args.end()), (Args{"--input", out("job1-input.jpg")}));

    r.input_image_data = "data:image/png;base64,AAAA";
    auto bad = generate(r);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(
        bad.error().message(),
        "bad input_image_data: " + core::decode_base64(*r.input_image_data).error().message());
}

// Music: the prompt positional, the default model, numbers in plain decimal, lyrics passed
// untrimmed only when not blank.
TEST_F(MediaJob, MusicArguments) {
    JobRequest r = job(JobKind::music);
    r.duration_seconds = 30.0;
    r.steps = 8;
    r.seed = -1;
    r.lyrics = " \n ";
    r.input_image_url = "http://127.0.0.1:1/never";  // not used by music
    auto result = generate(r);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->content_type, "audio/wav");
    EXPECT_EQ(result->output_kind, "music");
    EXPECT_EQ(runs().back(), (Args{"music", "generate", "a cat", "--model", "music-acestep",
                                   "--output", out("job1.wav"), "--quiet", "--duration", "30",
                                   "--steps", "8", "--seed", "-1"}));
    r.duration_seconds = 7.5;
    r.lyrics = "  la la  ";
    ASSERT_TRUE(generate(r).ok());
    EXPECT_EQ(runs().back(), (Args{"music", "generate", "a cat", "--model", "music-acestep",
                                   "--output", out("job1.wav"), "--quiet", "--duration", "7.5",
                                   "--steps", "8", "--seed", "-1", "--lyrics", "  la la  "}));
}

// Video: size, frames and the input image; strength without an input adds nothing; an empty model
// is passed as it came.
TEST_F(MediaJob, VideoArguments) {
    JobRequest r = job(JobKind::video);
    r.model = "";
    r.fps = 24;
    r.num_frames = 97;
    r.input_strength = 0.5f;
    r.steps = 9;  // not used by video
    ASSERT_TRUE(generate(r).ok());
    EXPECT_EQ(runs().back(), (Args{"video", "generate", "a cat", "--model", "", "--output",
                                   out("job1.mp4"), "--width", "512", "--height", "256", "--quiet",
                                   "--fps", "24", "--num-frames", "97"}));

    server.push(FakeReply::ok("frame"));
    r.input_image_url = server.url("/first.png");
    auto result = generate(r);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->content_type, "video/mp4");
    Args args = runs().back();
    EXPECT_EQ(Args(args.end() - 4, args.end()),
              (Args{"--image", out("job1-video-input.png"), "--image-strength", "0.5"}));
}

// A music or video prompt that begins with "-" goes last, after "--"; others keep their place.
TEST_F(MediaJob, DashPromptAfterDoubleDash) {
    ASSERT_TRUE(generate(job(JobKind::music, "--help me")).ok());
    EXPECT_EQ(runs().back(), (Args{"music", "generate", "--model", "music-acestep", "--output",
                                   out("job1.wav"), "--quiet", "--", "--help me"}));
    ASSERT_TRUE(generate(job(JobKind::video, "-x")).ok());
    Args args = runs().back();
    EXPECT_EQ(args[2], "--model");
    EXPECT_EQ(Args(args.end() - 2, args.end()), (Args{"--", "-x"}));
}

// Failure texts: each kind's engine failure, a missing output file, and an engine that cannot
// start.
TEST_F(MediaJob, FailureTexts) {
    box.engine().set_scenario(R"js([
      {"when": ["image", "generate", "--help"], "do": [{"exit": 0}]},
      {"when": ["image", "generate"], "do": [{"stderr": "Generating (1/2)\n  cuda out of memory \n"}, {"exit": 1}]},
      {"when": ["music", "generate"], "do": [{"stderr": "\n bad model \n"}, {"exit": 2}]},
      {"when": ["video", "generate"], "do": [{"stderr": "killed"}, {"signal": 9}]}])js");
    EXPECT_EQ(generate(job(JobKind::image)).error().message(),
              "quor.vane image generate failed: Generating (1/2)\n  cuda out of memory");
    EXPECT_EQ(generate(job(JobKind::music)).error().message(),
              "quor.vane music generate failed: bad model");
    EXPECT_EQ(generate(job(JobKind::video)).error().message(),
              "quor.vane video generate failed: killed");

    box.engine().set_scenario(R"js([{"when": ["music", "generate"], "do": []}])js");
    EXPECT_EQ(generate(job(JobKind::music), "a\"b\\c").error().message(),
              "quor.vane reported success but produced no file at \"" +
                  (box.work_folder() / "a").string() + "\\\"b\\\\c.wav\"");

    // A file left by an earlier job with the same id is not taken for this run's output.
    std::filesystem::create_directories(box.work_folder());
    { std::ofstream(box.work_folder() / "again.wav") << "earlier output"; }
    EXPECT_EQ(generate(job(JobKind::music), "again").error().message(),
              "quor.vane reported success but produced no file at \"" +
                  (box.work_folder() / "again.wav").string() + "\"");

    box.env().quorvane_bin = (box.dir() / "absent").string();
    EXPECT_EQ(generate(job(JobKind::video)).error().message(), "No such file or directory");
}

// Downloads follow redirects; a refused one names the URL and the status, and ends the job before
// the engine runs.
TEST_F(MediaJob, InputDownloads) {
    server.push(FakeReply::redirect(302, "/real.png"));
    server.push(FakeReply::ok("real"));
    JobRequest r = job(JobKind::image);
    r.input_image_url = server.url("/moved.png");
    ASSERT_TRUE(generate(r).ok());
    EXPECT_EQ(read_file(out("job1-input.png")), "real");

    std::size_t engine_runs = runs().size();
    server.push(FakeReply::with_status(404, "gone"));
    // A signed URL's query never reaches the failure text.
    r.input_image_url = server.url("/missing.png") + "?X-Signature=secret";
    EXPECT_EQ(generate(r).error().message(),
              "download " + server.url("/missing.png") + " failed: 404 Not Found");
    EXPECT_EQ(runs().size(), engine_runs);

    // A body cut off part-way fails the job and leaves no half input file behind.
    server.push(FakeReply::cut_body("half", 100));
    r.input_image_url = server.url("/cut.png");
    EXPECT_FALSE(generate(r).ok());
    EXPECT_FALSE(std::filesystem::exists(out("job1-input.png")));
    EXPECT_EQ(runs().size(), engine_runs);
}

// A job id with "/" is refused before anything is fetched, written or run.
TEST_F(MediaJob, JobIdWithSlashIsRefused) {
    JobRequest r = job(JobKind::image);
    r.input_image_url = server.url("/in.png");
    auto result = generate(r, "../escape");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message().starts_with("invalid job id \"../escape\""))
        << result.error().message();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(box.calls().empty());
    EXPECT_FALSE(fs::exists(box.work_folder()));
}

// The work folder is created 0700; a symbolic link or another user's folder in its place is
// refused and nothing is written through it; an own folder open to others is narrowed.
TEST_F(MediaJob, WorkFolderMustBePrivate) {
    ASSERT_TRUE(generate(job(JobKind::music)).ok());
    EXPECT_EQ(fs::status(box.work_folder()).permissions(), fs::perms::owner_all);

    fs::permissions(box.work_folder(), fs::perms::all);
    ASSERT_TRUE(generate(job(JobKind::music)).ok());
    EXPECT_EQ(fs::status(box.work_folder()).permissions(), fs::perms::owner_all);

    fs::remove_all(box.work_folder());
    fs::path elsewhere = box.dir() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, box.work_folder());
    auto linked = generate(job(JobKind::music));
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().message(), "refusing to use the work folder \"" +
                                            box.work_folder().string() +
                                            "\": it is a symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A file where the link leads, named like this job's earlier output, is not removed.
    std::ofstream(elsewhere / "job1.wav") << "someone else's file";
    ASSERT_FALSE(generate(job(JobKind::music)).ok());
    EXPECT_TRUE(fs::exists(elsewhere / "job1.wav"));
    fs::remove(elsewhere / "job1.wav");

    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    fs::remove(box.work_folder());
    fs::create_directories(box.work_folder());
    ASSERT_EQ(::chown(box.work_folder().c_str(), 4242, 4242), 0);
    auto foreign = generate(job(JobKind::music));
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message(), "refusing to use the work folder \"" +
                                             box.work_folder().string() +
                                             "\": it belongs to another user");
    EXPECT_TRUE(fs::is_empty(box.work_folder()));
}

}  // namespace
}  // namespace node::quorvane
