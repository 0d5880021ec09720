// The audio writer after a stop, against an engine input that takes nothing more: what the writer
// has not yet taken out of the queue still counts against the byte cap, the queue refuses further
// frames at once, and once the engine reads again every queued byte arrives in order before the
// input is closed.

#include "asr_stream/detail/engine_io.hpp"
#include "asr_stream/detail/frame.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace node::asr_stream {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Fills the pipe's buffer so that the next write has to wait for a reader; returns what it wrote.
std::string fill_pipe(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string written;
    const std::string chunk(4096, 'f');
    for (;;) {
        ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n > 0) {
            written.append(chunk, 0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return written;
}

std::string frame_bytes(std::size_t size, char seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    return out;
}

template <class Done>
bool run_until(asio::io_context& ioc, Done done, std::chrono::steady_clock::duration limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ioc.run_one_for(10ms);
    }
    return true;
}

TEST(AudioWriter, AfterAStopQueuedFramesCountUntilTakenAndAllReachTheEngine) {
    asio::io_context ioc;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string expected = fill_pipe(fds[1]);
    proc::InputPipe input(ioc.get_executor(), fds[1]);

    // A queue right at the byte cap: a small frame first, then 25 full ones and the rest.
    std::vector<std::string> frames = {frame_bytes(2, 1)};
    for (char seed = 0; seed < 25; ++seed)
        frames.push_back(frame_bytes(max_frame_payload_bytes, seed));
    frames.push_back(frame_bytes(audio_queue_bytes - 2 - 25 * max_frame_payload_bytes, 9));
    auto [audio_sender, audio_receiver] = rt::make_bounded_channel<std::string>(audio_queue_frames);
    auto queued = std::make_shared<std::atomic<std::size_t>>(0);
    for (const auto& frame : frames) {
        ASSERT_EQ(audio_sender.offer(frame), rt::Offer::sent);
        queued->fetch_add(frame.size());
        expected += frame;
    }
    ASSERT_EQ(queued->load(), audio_queue_bytes);

    rt::WatchSender<SessionControl> control(SessionControl{});
    ControlReceiver seen = control.subscribe();
    control.set(SessionControl::stop());
    bool ended = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            co_await write_audio(std::move(input), std::move(audio_receiver), queued,
                                 std::move(seen));
            ended = true;
        },
        asio::detached);

    // The writer takes the first frame and waits for the engine to read: the other frames still
    // wait in the queue, and a frame offered now finds the queue closed.
    ASSERT_TRUE(run_until(ioc, [&] { return queued->load() != audio_queue_bytes; }));
    ioc.poll();
    EXPECT_EQ(queued->load(), audio_queue_bytes - 2);
    EXPECT_FALSE(ended);
    EXPECT_EQ(audio_sender.offer(frame_bytes(2, 3)), rt::Offer::closed);

    // The engine reads again: every byte arrives in order, then the end of input.
    // The reading thread gives up at its own deadline, so a writer that never closes the input
    // fails the test instead of hanging it.
    std::string received;
    std::atomic<bool> reader_done{false};
    std::thread engine([&] {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        char buffer[8192];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fds[0], POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        reader_done = true;
    });
    bool finished = run_until(
        ioc, [&] { return ended && reader_done; }, 15s);
    engine.join();
    ASSERT_TRUE(finished) << "the audio writer did not end";
    ::close(fds[0]);
    EXPECT_EQ(queued->load(), 0u);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the engine's input differs from the queued audio";
}

}  // namespace
}  // namespace node::asr_stream
