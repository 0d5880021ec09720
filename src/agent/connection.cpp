#include "agent/connection.hpp"

#include "agent/detail/availability.hpp"
#include "agent/detail/connection_context.hpp"
#include "agent/detail/connection_tasks.hpp"
#include "agent/detail/heartbeat.hpp"
#include "agent/detail/inventory.hpp"
#include "agent/detail/memory_return.hpp"
#include "agent/detail/relay_socket.hpp"
#include "agent/detail/unless_stopped.hpp"
#include "agent/dispatcher.hpp"
#include "core/version.hpp"
#include "rt/runtime.hpp"
#include "rt/select.hpp"
#include "rt/task.hpp"
#include "rt/time.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>

namespace node::agent {

namespace {

namespace asio = boost::asio;
namespace json = core::json;

constexpr const char* node_version = core::product_version;

void log_error(const run_context::AppHandle& app, const std::string& message) {
    emit(app, "node:log", json::Object{{"level", "error"}, {"message", message}});
}

// One text message that is not live control: dispatched on its own, its failure logged.
asio::awaitable<void> message_task(ConnectionContext ctx, std::shared_ptr<IncomingBurst> burst,
                                   std::string text) {
    const bool large = text.size() >= large_message_bytes;
    burst->begin(text.size());
    App app = ctx.app;
    core::Status handled = co_await handle_server_message(std::move(ctx), std::move(text));
    if (!handled.ok())
        log_error(*app, handled.error().message());
    // Everything made from a large message, or from a large burst that has now drained, is gone:
    // its memory goes back to the system. A large message is not made to wait for a long job
    // that another message started.
    const bool drained_large_burst = burst->end();
    if (large || drained_large_burst)
        co_await return_free_memory(app->pool);
}

std::shared_ptr<run_context::LiveSessionRegistry> make_registry(
    const RelayApp& app, const work_gate::DeviceWorkGate& gate,
    run_context::OutgoingSender outgoing) {
    if (app.live_sessions) {
        if (auto registry = app.live_sessions(gate, std::move(outgoing)))
            return registry;
    }
    return run_context::make_ignoring_registry();
}

// How the read loop ended; `relay_ended` tells the relay's close, the end of the stream or a read
// error (the socket is dead) from the node's own stop (replies may still go out).
struct LoopEnd {
    core::Status result;
    bool relay_ended = true;
};

// Reads frames until the relay ends the connection or the stop signal turns true.
asio::awaitable<LoopEnd> read_loop(ConnectionContext& ctx, FrameFeed& feed,
                                   run_context::StopSignal& stop) {
    auto ex = co_await asio::this_coro::executor;
    auto burst = std::make_shared<IncomingBurst>();
    // A stop that came while the connection was being set up ends it now.
    if (stop.get_and_mark_seen())
        co_return LoopEnd{core::Status{}, false};
    bool asked = false;
    for (;;) {
        if (!asked) {
            feed.demand->notify_one();
            asked = true;
        }
        co_await rt::wait_any(stop.when_unseen(), feed.frames.when_ready());
        for (std::size_t source : rt::ready_order(2)) {
            if (source == 0) {
                if (stop.has_changed() && stop.get_and_mark_seen()) {
                    co_return LoopEnd{core::Status{}, false};
                }
                continue;
            }
            std::optional<ReadOutcome> outcome = feed.frames.try_recv();
            if (!outcome) {
                if (feed.frames.finished()) {
                    // The reader is gone without a last word; nothing more can be read.
                    co_return LoopEnd{core::Error("relay connection reader ended"), true};
                }
                continue;
            }
            asked = false;
            if (!outcome->ok())
                co_return LoopEnd{std::move(*outcome).error(), true};
            if (!outcome->value().has_value())
                co_return LoopEnd{core::Status{}, true};
            net::WsFrame frame = std::move(*outcome->value());
            if (!frame.text) {
                co_await ctx.live_sessions->feed_binary(std::move(frame.data));
            } else if (is_live_asr_control(frame.data)) {
                // Live control keeps its order with the audio frames: handled here, to its end,
                // before the next frame is read.
                core::Status handled = co_await handle_server_message(ctx, std::move(frame.data));
                if (!handled.ok())
                    log_error(*ctx.app, handled.error().message());
            } else {
                rt::spawn(ex, message_task(ctx, burst, std::move(frame.data)), "relay message");
            }
        }
    }
}

}  // namespace

asio::awaitable<core::Status> connect_and_serve(const App& app, const NodeConfig& config,
                                                std::string device_id,
                                                const work_gate::DeviceWorkGate& gate,
                                                run_context::StopSignal stop) {
    auto ex = co_await asio::this_coro::executor;

    // Set-up: any failure ends the connection before anything was started, and so does a stop
    // (with success: nothing was served, and the session loop sees the stop).
    auto opened = co_await open_relay_socket(*app, config, stop);
    if (!opened)
        co_return core::Status{};
    if (!*opened)
        co_return std::move(*opened).error();
    net::WebSocket socket = std::move(*opened).value();

    auto [outgoing, queue] = rt::make_channel<run_context::OutgoingFrame>();
    auto collect = collect_inventory(*app, config.models);
    std::optional<Inventory> collected = co_await unless_stopped(std::move(collect), stop);
    if (!collected) {
        socket.abort();
        co_return core::Status{};
    }
    Inventory inventory = std::move(*collected);

    // Subscribed before the hello reads the gate, so that a change between the hello, the first
    // update and the start of the availability task is never lost (at worst it is sent twice).
    auto watcher = gate.subscribe();
    protocol::to_relay::Auth hello{std::move(device_id),
                                   config.device_name,
                                   node_version,
                                   std::move(inventory.capabilities),
                                   std::move(inventory.system),
                                   std::move(inventory.runtime),
                                   std::move(inventory.capacity),
                                   hello_availability(gate.current())};
    (void)run_context::queue_message(outgoing, hello);
    if (work_gate::WorkGateState now = gate.current(); now.busy) {
        (void)run_context::queue_message(outgoing, busy_update(now));
    }

    auto [dead_flag, dead] = rt::make_cancel_flag();
    rt::TaskHandle writer = rt::spawn_task(
        ex, run_writer(socket, std::move(queue), std::move(dead), app->pool), "relay writer");
    rt::TaskGroup periodic(ex);
    periodic.spawn(run_heartbeat(app, outgoing), "relay heartbeat");
    periodic.spawn(run_availability(std::move(watcher), outgoing), "relay availability");

    FrameFeed feed;
    auto [frames_in, frames_out] = rt::make_channel<ReadOutcome>();
    feed.frames = std::move(frames_out);
    rt::TaskHandle reader = rt::spawn_task(
        ex, run_frame_reader(socket, feed.demand, std::move(frames_in)), "relay reader");

    ConnectionContext ctx{
        app,           outgoing, std::make_shared<CancelMap>(),      std::make_shared<CancelMap>(),
        config.models, gate,     make_registry(*app, gate, outgoing)};

    LoopEnd end = co_await read_loop(ctx, feed, stop);

    // Teardown.
    ctx.graph_cancels->cancel_all();
    ctx.plan_cancels->cancel_all();
    co_await ctx.live_sessions->cancel_all();
    periodic.abort_all();
    if (end.relay_ended) {
        // The relay ended the connection: nothing queued can reach it any more. The socket goes
        // first, so that a write parked in it (behind a closing handshake, or at a relay that
        // stopped reading) fails at once; the queue closes at once, so the writer ends and later
        // enqueues fail instead of waiting for every message task still running to let go of its
        // sender.
        socket.abort();
        dead_flag.cancel();
    }
    outgoing = run_context::OutgoingSender{};
    ctx.outgoing = run_context::OutgoingSender{};
    ctx.live_sessions.reset();
    // After a stop the writer drains what is still to go out, but only for the grace period: a
    // relay that reads nothing, or a message task that keeps its sender, must not hold the stop.
    if (!end.relay_ended &&
        !co_await rt::with_timeout(writer.join(), app->timings.relay_stop_grace)) {
        dead_flag.cancel();
        socket.abort();
    }
    co_await writer.join();
    co_await periodic.join_all();
    // The socket closes now; a read still pending fails with it, and a reader that was not asked
    // for another frame is told to end.
    socket.abort();
    reader.abort();
    co_await reader.join();
    co_return std::move(end.result);
}

}  // namespace node::agent
