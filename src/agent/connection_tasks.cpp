#include "agent/detail/connection_tasks.hpp"

#include "agent/detail/memory_return.hpp"
#include "rt/select.hpp"

#include <utility>

namespace node::agent {

boost::asio::awaitable<void> run_writer(net::WebSocket socket, run_context::OutgoingReceiver queue,
                                        rt::CancelReceiver dead, rt::BlockingPool* pool) {
    std::size_t burst = 0;         // bytes taken since the queue was last empty
    std::size_t burst_frames = 0;  // and frames
    for (;;) {
        std::optional<run_context::OutgoingFrame> frame = queue.try_recv();
        if (!frame) {
            // A large burst (a relay that stopped reading while large replies queued up, or the
            // replies of many small requests that came together) has drained: its memory goes back
            // to the system.
            if (burst >= large_burst_bytes || burst_frames >= large_burst_messages)
                co_await return_free_memory(pool);
            burst = 0;
            burst_frames = 0;
            co_await rt::wait_any(queue.when_ready(), dead.when_cancelled());
            frame = queue.try_recv();
        }
        // A dead socket wins over queued frames: they could not be delivered anyway, and their
        // producers must learn at once that the queue is gone.
        if (dead.is_cancelled())
            co_return;
        if (!frame)
            co_return;  // closed and drained
        burst += frame->size();
        ++burst_frames;
        // A named frame, not a temporary inside the co_await: g++ 12 destroys such temporaries
        // twice.
        net::WsFrame text{true, std::move(*frame)};
        frame.reset();
        auto written = co_await socket.write(std::move(text));
        if (!written.ok())
            co_return;
    }
}

boost::asio::awaitable<void> run_frame_reader(net::WebSocket socket,
                                              std::shared_ptr<rt::Notify> demand,
                                              rt::Sender<ReadOutcome> frames) {
    // The relay's close ends the connection as soon as it is read, not when the closing handshake
    // after it is over: a relay that keeps TCP open would otherwise hold the read until the close
    // limit. The pending read's own outcome follows later and is not waited for.
    socket.on_peer_close(
        [closed = frames] { (void)closed.send(ReadOutcome(std::optional<net::WsFrame>())); });
    struct Forget {
        net::WebSocket& socket;
        ~Forget() { socket.on_peer_close(nullptr); }
    } forget{socket};
    for (;;) {
        co_await demand->wait();
        ReadOutcome outcome = co_await socket.read();
        bool last = !outcome.ok() || !outcome->has_value();
        if (!frames.send(std::move(outcome)) || last)
            co_return;
    }
}

}  // namespace node::agent
