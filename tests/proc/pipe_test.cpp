// An output pipe read by line, by chunk and to its end, in any mix, with the bytes arriving in
// pieces: every read gets exactly the bytes that follow the ones handed out before.

#include "proc/pipe.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace asio = boost::asio;

namespace node::proc {
namespace {

// One step of a script: the test writes into the pipe, or reads from it and expects a result.
struct Step {
    enum Kind { write, line, some, to_end, close } kind;
    std::optional<std::string> bytes;  // written, or expected (none: the end of the stream)
    std::size_t n = 0;                 // the buffer size of `some`
};

Step write(std::string bytes) {
    return {Step::write, std::move(bytes)};
}
Step line(std::optional<std::string> expected) {
    return {Step::line, std::move(expected)};
}
Step some(std::size_t n, std::string expected) {
    return {Step::some, std::move(expected), n};
}
Step to_end(std::string expected) {
    return {Step::to_end, std::move(expected)};
}
Step close_writer() {
    return {Step::close, std::nullopt};
}

struct Script {
    const char* what;
    std::vector<Step> steps;
};

// Every byte the test writes is in the pipe before the next read, so each read of the pipe takes
// in all that was written since the one before (up to its buffer): the scripts place the
// boundaries between reads.
void play(const Script& script) {
    SCOPED_TRACE(script.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Room for the longest script in the pipe itself, so a write never waits for the reader.
    ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    int writer = fds[1];
    node::testing::run_async([&]() -> asio::awaitable<void> {
        OutputPipe pipe(co_await asio::this_coro::executor, fds[0]);
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.kind) {
                case Step::write:
                    EXPECT_EQ(::write(writer, step.bytes->data(), step.bytes->size()),
                              static_cast<ssize_t>(step.bytes->size()));
                    break;
                case Step::close:
                    ::close(writer);
                    writer = -1;
                    break;
                case Step::line: {
                    auto got = co_await pipe.read_line();
                    EXPECT_TRUE(got.ok());
                    if (got.ok()) {
                        EXPECT_EQ(*got, step.bytes);
                    }
                    break;
                }
                case Step::some: {
                    std::string buffer(step.n, '\0');
                    auto got = co_await pipe.read_some(buffer);
                    EXPECT_TRUE(got.ok());
                    if (got.ok()) {
                        EXPECT_EQ(buffer.substr(0, *got), *step.bytes);
                    }
                    break;
                }
                case Step::to_end: {
                    auto got = co_await pipe.read_to_end();
                    EXPECT_TRUE(got.ok());
                    if (got.ok()) {
                        EXPECT_EQ(*got, *step.bytes);
                    }
                    break;
                }
            }
        }
    });
    if (writer >= 0)
        ::close(writer);
}

TEST(OutputPipe, ReadsFollowOnAcrossPieces) {
    const std::string long_line(150000, 'x');  // more than two reads of the pipe
    const Script scripts[] = {
        {"a line begun in one read and ended in the next",
         {write("x\nab"), line("x"), write("c\nd\n"), line("abc"), line("d")}},
        {"a carriage return and its line feed in different reads",
         {write("x\na\r"), line("x"), write("\nb\n"), line("a"), line("b")}},
        {"several lines and an empty one from one read, then the rest of the last",
         {write("1\n2\n\n3"), line("1"), line("2"), line(""), write("4\n"), line("34")}},
        {"a line longer than a read, behind a short one",
         {write("s\n" + long_line + "\nt\n"), line("s"), line(long_line), line("t")}},
        {"chunks take the bytes a line left over before the pipe's own",
         {write("a\nbcdef"), line("a"), some(3, "bcd"), some(10, "ef"), write("g\nh"), line("g"),
          some(10, "h"), write("i\n"), line("i")}},
        {"a last line without a line end keeps its carriage return",
         {write("x\ny\r"), line("x"), close_writer(), line("y\r"), line(std::nullopt),
          line(std::nullopt)}},
        {"the end of the stream after the lines",
         {write("a\n"), close_writer(), line("a"), line(std::nullopt), some(4, "")}},
        {"reading to the end after lines gives the rest",
         {write("a\nrest\nmore"), line("a"), write("+"), close_writer(), to_end("rest\nmore+"),
          to_end("")}},
        {"chunk by chunk, then a line",
         {write("abcdef\n"), some(2, "ab"), some(2, "cd"), line("ef"), write("gh"), some(5, "gh")}},
    };
    for (const auto& script : scripts)
        play(script);
}

// Many short lines of mixed lengths over several reads of the pipe: each comes whole and in
// order, wherever a read ends.
TEST(OutputPipe, ManyShortLinesOverSeveralReads) {
    std::vector<Step> steps;
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "line " + std::to_string(i * 7919) + "\n";
    steps.push_back(write(bytes));
    for (int i = 0; i < 20000; ++i)
        steps.push_back(line("line " + std::to_string(i * 7919)));
    steps.push_back(close_writer());
    steps.push_back(line(std::nullopt));
    play({"twenty thousand lines", std::move(steps)});
}

}  // namespace
}  // namespace node::proc
