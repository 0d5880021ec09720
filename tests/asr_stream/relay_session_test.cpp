// A live session end to end: the fake relay opens a session over a real connection of the node,
// streams 30 seconds of audio in 20 ms frames and stops it; the stand-in engine's final event
// proves by its digest that every byte reached the engine in order.

#include "agent/connection.hpp"
#include "asr_stream/live_asr_sessions.hpp"
#include "core/digest.hpp"
#include "core/json_reader.hpp"
#include "fakes/fake_engine.hpp"
#include "fakes/fake_relay.hpp"
#include "rt/time.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folder.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace node::asr_stream {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using namespace std::chrono_literals;

const std::string session_id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// The payload depends on the sequence number, so swapped neighbours change the digest: frame 1
// starts with byte 131, frame 2 with 262 - 256 = 6. The pattern repeats after 256 frames, so
// frames 1 and 257 carry the same audio.
std::string audio_frame(std::uint32_t sequence, std::size_t payload_bytes) {
    std::string out = "ASR1" + session_id;
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((sequence >> shift) & 0xff);
    for (std::size_t i = 0; i < payload_bytes; ++i)
        out += static_cast<char>((sequence * 131 + i * 7) & 0xff);
    return out;
}

// The live events the relay has received so far, in order.
std::vector<json::Value> live_events(const fakes::FakeRelay& relay) {
    std::vector<json::Value> out;
    for (const auto& text : relay.received()) {
        auto message = json::parse_value(text);
        if (message.ok() && message->find("type") &&
            message->find("type")->as_string() == "asr_stream_event")
            out.push_back(*message->find("event"));
    }
    return out;
}

bool has_event(const fakes::FakeRelay& relay, std::string_view type) {
    for (const auto& e : live_events(relay))
        if (e.find("type")->as_string() == type)
            return true;
    return false;
}

// Looks before it checks the time, so an event that is already there counts even with no time
// left. Both the relay and the type are held by reference across the sleeps and must outlive the
// wait; the callers await it at once with literals.
asio::awaitable<bool> wait_for_event(const fakes::FakeRelay& relay, std::string_view type,
                                     std::chrono::steady_clock::duration limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!has_event(relay, type)) {
        if (std::chrono::steady_clock::now() >= until)
            co_return false;
        co_await rt::sleep(5ms);
    }
    co_return true;
}

TEST(LiveSessionThroughTheRelay, ThirtySecondsOfAudioArriveWholeAndInOrder) {
    node::testing::TempFolder folder;
    node::test::FakeEngine engine(
        R"([{"when": ["speech", "transcribe", "-", "--stream"], "do": [)"
        R"({"event": {"protocol":1,"type":"ready","sampleRate":16000,"inputFormat":"pcm-s16le"}},)"
        R"({"stream_stdin": {"partial_every": 64000}}]}])");
    engine.export_env();
    auto sink = std::make_shared<node::testing::RecordingSink>();
    auto app = node::testing::test_app(folder.path(), sink);
    // The engine path has to be set before the next line, which builds the live options from this
    // environment.
    app->engine_env.quorvane_bin = node::test::fake_engine_path();
    app->live_sessions = live_registry_factory(live_options(*app, app->engine_env));

    asio::io_context ioc;
    fakes::FakeRelay relay(ioc);
    agent::NodeConfig config;
    config.relay_url = relay.url("/ws/agent");
    config.token_path = node::testing::signed_in(folder.path());
    config.device_name = "test";
    work_gate::DeviceWorkGate gate;
    // Never set to true: the connection ends because the relay closes it.
    rt::WatchSender<bool> stop(false);

    // Empty until the connection has returned, so it also tells the loop below that the node is
    // done. The node, the relay's script and the loop share one thread, which is why these locals
    // need no lock.
    std::optional<core::Status> served;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            served.emplace(
                co_await agent::connect_and_serve(app, config, "device-1", gate, stop.subscribe()));
        },
        asio::detached);

    // 1500 frames of 640 bytes: 30 seconds of audio. They go out at ten times the speed of
    // speech, so the test takes seconds, not half a minute; the node sees the same frames.
    constexpr std::uint32_t frames = 1500;
    // 640 bytes are 320 samples of 16 bits, or 20 ms at 16000 Hz. All 1500 frames make 960000
    // bytes.
    constexpr std::size_t payload = 640;
    std::string sent;
    bool done = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            // Expectations inside the coroutine are EXPECT, since ASSERT contains a plain return,
            // which a coroutine may not have. After a failed wait the script therefore goes on and
            // still closes the relay.
            EXPECT_TRUE(co_await relay.wait_received(1, 10s));  // the hello
            relay.send_text(R"({"type":"asr_stream_start","session_id":")" + session_id +
                            R"(","protocol":1,"sample_rate":16000,"input_format":"pcm-s16le"})");
            EXPECT_TRUE(co_await wait_for_event(relay, "ready", 10s));
            for (std::uint32_t seq = 1; seq <= frames; ++seq) {
                std::string frame = audio_frame(seq, payload);
                // Keeps the payload without its 44-byte header, and must come before the frame is
                // moved away.
                sent += frame.substr(44);
                relay.send_binary(std::move(frame));
                co_await rt::sleep(2ms);
            }
            relay.send_text(R"({"type":"asr_stream_stop","session_id":")" + session_id + R"("})");
            EXPECT_TRUE(co_await wait_for_event(relay, "final", 20s));
            // Closing lets connect_and_serve return, which fills the status the loop waits for.
            relay.close();
            done = true;
        },
        asio::detached);

    auto until = std::chrono::steady_clock::now() + 60s;
    // Waits for both sides, and in steps of at most 100 ms, so the deadline is looked at even when
    // no handler is ready.
    while ((!done || !served) && std::chrono::steady_clock::now() < until)
        ioc.run_one_for(100ms);
    ASSERT_TRUE(done);
    ASSERT_TRUE(served.has_value());
    EXPECT_TRUE(served->ok());

    auto events = live_events(relay);
    // Asserted because front() and back() below need at least one event.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().find("type")->as_string(), "ready");
    const json::Value& final_event = events.back();
    EXPECT_EQ(final_event.find("type")->as_string(), "final");
    // The length tells lost bytes from altered or reordered ones, which only the digest catches.
    EXPECT_EQ(final_event.find("bytes")->as_u64(), sent.size());
    EXPECT_EQ(final_event.find("sha256")->as_string(), core::sha256_hex(sent));
    std::size_t partials = 0;
    for (const auto& e : events)
        partials += e.find("type")->as_string() == "partial";
    // 960000 / 64000 = 15 partials.
    EXPECT_EQ(partials, sent.size() / 64000);
    EXPECT_FALSE(gate.current().busy);
    // Live sessions show nothing on the console.
    for (const auto& e : sink->events())
        EXPECT_NE(e.name, "node:job");
}

}  // namespace
}  // namespace node::asr_stream
