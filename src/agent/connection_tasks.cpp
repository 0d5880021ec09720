#include "agent/connection_tasks.hpp"

#include "rt/select.hpp"

#include <utility>

namespace node::agent {

boost::asio::awaitable<void> run_writer(net::WebSocket socket, OutgoingReceiver queue,
                                        rt::CancelReceiver dead) {
    for (;;) {
        co_await rt::wait_any(queue.when_ready(), dead.when_cancelled());
        // A dead socket wins over queued frames: they could not be delivered anyway, and their
        // producers must learn at once that the queue is gone.
        if (dead.is_cancelled())
            co_return;
        std::optional<OutgoingFrame> frame = queue.try_recv();
        if (!frame)
            co_return;  // closed and drained
        // A named frame, not a temporary inside the co_await: g++ 12 destroys such temporaries
        // twice.
        net::WsFrame text{true, std::move(*frame)};
        auto written = co_await socket.write(std::move(text));
        if (!written.ok())
            co_return;
    }
}

boost::asio::awaitable<void> run_frame_reader(net::WebSocket socket,
                                              std::shared_ptr<rt::Notify> demand,
                                              rt::Sender<ReadOutcome> frames) {
    for (;;) {
        co_await demand->wait();
        ReadOutcome outcome = co_await socket.read();
        bool last = !outcome.ok() || !outcome->has_value();
        if (!frames.send(std::move(outcome)) || last)
            co_return;
    }
}

}  // namespace node::agent
