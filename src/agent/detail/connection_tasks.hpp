#pragma once
// The two tasks of a relay connection that touch the socket. The writer is the socket's only
// writer: it sends the outgoing queue's frames, each flushed before the next, until the queue is
// closed and drained, a write fails, or the connection declares the socket dead (then what is
// still queued is dropped and every later enqueue fails). The frame reader is its only reader: it
// reads one frame each time the read loop asks for one and hands it over, so the read loop never
// cancels a pending read (that would fail the stream for the writer too) and no frame is read
// ahead of the live audio handling.

#include "core/error.hpp"
#include "net/websocket.hpp"
#include "rt/cancel_flag.hpp"
#include "rt/channel.hpp"
#include "rt/notify.hpp"
#include "run_context/outgoing.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace node::rt {
class BlockingPool;
}

namespace node::agent {

// `pool` (may be null) takes the memory trim after a large burst off the runtime thread.
boost::asio::awaitable<void> run_writer(net::WebSocket socket, run_context::OutgoingReceiver queue,
                                        rt::CancelReceiver dead, rt::BlockingPool* pool);

// One read's outcome: a frame, none at the relay's close or the end of the stream, or the error.
using ReadOutcome = core::Result<std::optional<net::WsFrame>>;

struct FrameFeed {
    // One permit per frame the read loop wants.
    std::shared_ptr<rt::Notify> demand = std::make_shared<rt::Notify>();
    rt::Receiver<ReadOutcome> frames;
};

// Reads frames on demand and sends each outcome; ends after the last one (none or an error), or
// when the feed's receiver is gone.
boost::asio::awaitable<void> run_frame_reader(net::WebSocket socket,
                                              std::shared_ptr<rt::Notify> demand,
                                              rt::Sender<ReadOutcome> frames);

}  // namespace node::agent
