// Reading denoising progress from an image run's standard error.

#include "quorvane/progress.hpp"

#include "support/engine_sandbox.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace node::quorvane {
namespace {

using namespace node::testing;
using Update = std::optional<JobProgressUpdate>;

Update u(std::uint32_t current, std::uint32_t total) {
    return JobProgressUpdate{current, total};
}

// Text lines "Generating (c/t)" and JSON denoising events, with every malformed form giving
// nothing.
TEST(ProgressLine, RecognisedForms) {
    struct Case {
        const char* line;
        Update expected;
    };
    const Case cases[] = {
        {"Generating (3/20)", u(3, 20)},
        {"  Generating ( 3 / 20 )  ", u(3, 20)},
        {"Generating (25/20)", u(20, 20)},
        {"Generating (+3/+20)", u(3, 20)},
        {"Generating (0/5)", u(0, 5)},
        {"Generating (3/0)", std::nullopt},
        {"Generating (3/)", std::nullopt},
        {"Generating (3/ )", std::nullopt},
        {"Generating (3)", std::nullopt},
        {"Generating (3/20) done", std::nullopt},
        {"generating (3/20)", std::nullopt},
        {"Generating(3/20)", std::nullopt},
        {"Generating (-3/20)", std::nullopt},
        {"Generating (+/20)", std::nullopt},
        {"Generating (3/4294967296)", std::nullopt},
        {"Generating (3/4294967295)", u(3, 4294967295u)},
        {"Generating (3/2x)", std::nullopt},
        {"", std::nullopt},
        {R"({"event":"progress","stage":"denoising","step":0,"total_steps":30})", u(1, 30)},
        {R"({"event":"progress","stage":"denoising","step":29,"total_steps":30})", u(30, 30)},
        {R"({"event":"progress","stage":"denoising","step":40,"total_steps":30})", u(30, 30)},
        {R"({"stage":"denoising","step":4294967295,"total_steps":30})", u(30, 30)},
        {R"({"stage":"denoising","step":1,"total_steps":30,"eta":2.5})", u(2, 30)},
        {R"(  {"stage":"denoising","step":1,"total_steps":30}  )", u(2, 30)},
        {R"({"event":"done","stage":"denoising","step":1,"total_steps":30})", std::nullopt},
        {R"({"event":null,"stage":"denoising","step":1,"total_steps":30})", u(2, 30)},
        {R"({"stage":"decoding","step":1,"total_steps":30})", std::nullopt},
        {R"({"stage":"denoising","step":1})", std::nullopt},
        {R"({"stage":"denoising","step":1,"total_steps":0})", std::nullopt},
        {R"({"stage":"denoising","step":-1,"total_steps":3})", std::nullopt},
        {R"({"stage":"denoising","step":1.5,"total_steps":3})", std::nullopt},
        {R"({"stage":"denoising","step":"1","total_steps":3})", std::nullopt},
        {R"({"stage":"denoising","step":1,"step":2,"total_steps":3})", std::nullopt},
        {R"({"stage":"denoising","step":1,"total_steps":3} x)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(denoising_update_for_line(c.line), c.expected) << c.line;
}

// A JSON event of another stage is still a progress event, just without an update; a line that is
// not an event at all is told apart from it.
TEST(ProgressLine, EventWithoutUpdate) {
    auto other_stage = parse_progress_json_event(R"({"stage":"vae","step":1,"total_steps":3})");
    ASSERT_TRUE(other_stage.has_value());
    EXPECT_FALSE(other_stage->update.has_value());
    EXPECT_FALSE(parse_progress_json_event(R"({"stage":"vae"})").has_value());
    EXPECT_FALSE(parse_progress_json_event("Generating (1/2)").has_value());
}

// What a scanner sends for a sequence of chunks.
std::vector<JobProgressUpdate> scan(std::initializer_list<std::string_view> chunks) {
    auto [tx, rx] = rt::make_channel<JobProgressUpdate>();
    ProgressLineScanner scanner;
    for (auto chunk : chunks)
        scanner.push_chunk(chunk, &tx);
    std::vector<JobProgressUpdate> out;
    while (auto update = rx.try_recv())
        out.push_back(*update);
    return out;
}

std::vector<JobProgressUpdate> ups(
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> list) {
    std::vector<JobProgressUpdate> out;
    for (auto [c, t] : list)
        out.push_back({c, t});
    return out;
}

// Lines end at "\n" or "\r"; a line split over chunks counts once its end arrives; a repeat of the
// last update is dropped even with other lines between; an unterminated last line is never read.
TEST(ProgressScanner, SplitsLinesAndDropsRepeats) {
    EXPECT_EQ(scan({"Generating (1/", "10)", "\n"}), ups({{1, 10}}));
    EXPECT_EQ(scan({"Generating (1/10)\rGenerating (2/10)\r\nGenerating (3/10)"}),
              ups({{1, 10}, {2, 10}}));
    EXPECT_EQ(scan({"Generating (1/10)\nloading weights\nGenerating (1/10)\nGenerating (2/10)\n"}),
              ups({{1, 10}, {2, 10}}));
    EXPECT_EQ(scan({"Generating (1/10)\nGenerating (2/10)\nGenerating (1/10)\n"}),
              ups({{1, 10}, {2, 10}, {1, 10}}));
    EXPECT_EQ(scan({"Generating (1/\xff", "10)\n"}), ups({}));
}

// An endless line is dropped once it outgrows the bound, up to its end; the lines after it count.
TEST(ProgressScanner, OverlongLineIsDropped) {
    std::string flood(ProgressLineScanner::max_pending + 10, 'x');
    EXPECT_EQ(scan({flood, flood, "Generating (1/2)\nGenerating (2/2)\n"}), ups({{2, 2}}));
}

class StreamingRun : public ::testing::Test {
protected:
    core::Status run(std::optional<ProgressSender> progress) {
        proc::Command command(node::test::fake_engine_path(), Args{"image", "generate"});
        return run_task(ioc, run_streaming_with_progress(std::move(command), std::move(progress)));
    }
    std::vector<JobProgressUpdate> drained() {
        std::vector<JobProgressUpdate> out;
        while (auto update = rx.try_recv())
            out.push_back(*update);
        return out;
    }

    boost::asio::io_context ioc;
    EngineSandbox box;
    ProgressReceiver rx;
};

// Updates arrive in the order of the lines, also when they come in separate writes.
TEST_F(StreamingRun, SendsUpdatesInOrder) {
    box.engine().set_scenario(R"js([{"when": [], "do": [
        {"stderr": "Generating (1/3)\n"}, {"sleep_ms": 5},
        {"stderr": "{\"stage\":\"denoising\",\"step\":1,\"total_steps\":3}\n"},
        {"stderr": "noise\nGenerating (3/3)\nGenerating (3/3)"}]}])js");
    auto [tx, receiver] = rt::make_channel<JobProgressUpdate>();
    rx = std::move(receiver);
    auto status = run(std::move(tx));
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(drained(), ups({{1, 3}, {2, 3}, {3, 3}}));
}

// A failing engine is quoted by the last 16384 bytes of its standard error, decoded and trimmed.
TEST_F(StreamingRun, FailureQuotesBoundedTail) {
    box.engine().set_scenario(R"js([{"when": [], "do": [
        {"fill": {"stream": "stderr", "count": 30000, "text": "a"}},
        {"fill": {"stream": "stderr", "count": 10000, "text": "b"}},
        {"stderr": "  \n"}, {"exit": 1}]}])js");
    auto status = run(std::nullopt);
    ASSERT_FALSE(status.ok());
    std::string expected = "quor.vane image generate failed: " + std::string(16384 - 10003, 'a') +
                           std::string(10000, 'b');
    const std::string& message = status.error().message();
    EXPECT_TRUE(message == expected) << message.size() << " bytes instead of " << expected.size();
}

// The tail may begin inside a character: that part becomes U+FFFD. An end by signal is a failure.
TEST_F(StreamingRun, CutCharacterAndSignal) {
    box.engine().set_scenario(R"js([{"when": [], "do": [
        {"fill": {"stream": "stderr", "count": 8192, "text": "é"}}, {"stderr": "z"}, {"signal": 9}]}])js");
    auto status = run(std::nullopt);
    ASSERT_FALSE(status.ok());
    std::string tail = "\xEF\xBF\xBD";
    for (int i = 0; i < 8191; ++i)
        tail += "é";
    tail += "z";
    const std::string& message = status.error().message();
    std::string expected = "quor.vane image generate failed: " + tail;
    EXPECT_TRUE(message == expected) << message.size() << " bytes instead of " << expected.size()
                                     << ", begins " << message.substr(0, 40);
}

// Many megabytes on standard output never stall the run: they are drained and thrown away.
TEST_F(StreamingRun, LargeStandardOutputIsDrained) {
    box.engine().set_scenario(R"js([{"when": [], "do": [
        {"fill": {"stream": "stdout", "count": 200000, "text": "0123456789012345678901234567890123456789"}},
        {"stderr": "Generating (1/1)\n"}]}])js");
    auto [tx, receiver] = rt::make_channel<JobProgressUpdate>();
    rx = std::move(receiver);
    auto status = run(std::move(tx));
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(drained(), ups({{1, 1}}));
}

// An engine that cannot be started fails with the operating system's text.
TEST_F(StreamingRun, StartFailure) {
    proc::Command command((box.dir() / "absent").string(), Args{});
    auto status = run_task(ioc, run_streaming_with_progress(std::move(command), std::nullopt));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace node::quorvane
