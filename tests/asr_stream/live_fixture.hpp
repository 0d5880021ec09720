#pragma once
// A live transcription registry on the test's io_context, wired to the real work gate, a receiver
// of the outgoing queue standing for the relay, and the stand-in engine with a scenario per test.
// Every wait has a deadline; the engine run's limits are shortened per test.

#include "asr_stream/detail/events.hpp"
#include "asr_stream/live_asr_sessions.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "fakes/fake_engine.hpp"
#include "rt/race.hpp"
#include "rt/time.hpp"
#include "support/engine_sandbox.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

namespace node::asr_stream::test {

namespace asio = boost::asio;
namespace json = core::json;
using namespace std::chrono_literals;

inline const std::string session_id = "0123abcd-4567-89ef-aaaa-0123456789ab";

inline constexpr const char* ready_event =
    R"({"event": {"protocol":1,"type":"ready","sampleRate":16000,"inputFormat":"pcm-s16le"}})";

// One binary frame for `session_id`.
inline std::string audio_frame(std::uint32_t sequence, std::size_t payload_bytes,
                               const std::string& id = session_id, char seed = 0) {
    std::string out = "ASR1" + id;
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((sequence >> shift) & 0xff);
    for (std::size_t i = 0; i < payload_bytes; ++i)
        out += static_cast<char>(seed + static_cast<char>(sequence * 31 + i));
    return out;
}

inline std::string payload_of(const std::string& frame) {
    return frame.substr(44);
}

// A short line describing an event: its type, then the error's code and message or the final's
// reason.
inline std::string summary(const json::Value& event) {
    std::string out(event_type(event));
    if (out == "error")
        out += ":" + event.find("code")->as_string() + ":" + event.find("message")->as_string();
    else if (out == "final")
        out += ":" + event.find("reason")->as_string();
    return out;
}

inline bool process_gone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class LiveSessionsTest : public ::testing::Test {
protected:
    LiveSessionsTest() : engine_("[]") {
        engine_.export_env();
        auto [sender, receiver] = rt::make_channel<std::string>();
        relay_ = std::move(receiver);
        outgoing_ = std::move(sender);
        options_.engine_env = quorvane::EngineEnvironment{};
        options_.engine_env.quorvane_bin = node::test::fake_engine_path();
        options_.engine_env.system_paths.clear();
        options_.limits.tick = 10ms;
        options_.limits.stop_grace = 400ms;
    }

    // The streaming call's steps, written as the stand-in's "do" array, and a pid file so that
    // tests can check that the engine is gone. Other calls (`fds`) list the open descriptors.
    void scenario(const std::string& steps) {
        engine_.set_scenario(R"([{"when": ["fds"], "do": [{"list_fds": "stdout"}]},)"
                             R"({"when": ["speech", "transcribe", "-", "--stream"], "do": [)"
                             R"({"write_pid": ")" +
                             pid_path() + R"("}, )" + steps + "]}]");
    }
    std::string pid_path() const { return (engine_.dir() / "engine.pid").string(); }
    int engine_pid() const {
        int pid = 0;
        std::ifstream(pid_path()) >> pid;
        return pid;
    }

    void make_registry() {
        registry_ = std::make_shared<LiveAsrSessions>(gate_, outgoing_, options_);
    }

    template <class T>
    T run(asio::awaitable<T> task, std::chrono::steady_clock::duration limit = 20s) {
        return node::testing::run_task(ioc_, std::move(task), limit);
    }
    void run(asio::awaitable<void> task, std::chrono::steady_clock::duration limit = 20s) {
        auto wrap = [](asio::awaitable<void> t) -> asio::awaitable<bool> {
            co_await std::move(t);
            co_return true;
        };
        node::testing::run_task(ioc_, wrap(std::move(task)), limit);
    }

    protocol::server::AsrStreamStart start_request(std::string id = session_id) {
        protocol::server::AsrStreamStart r;
        r.session_id = std::move(id);
        r.protocol = 1;
        r.sample_rate = 16000;
        r.input_format = "pcm-s16le";
        return r;
    }
    void start(protocol::server::AsrStreamStart request) {
        run(registry_->start(std::move(request)));
    }
    void start() { start(start_request()); }
    void feed(const std::string& frame) { run(registry_->feed_binary(frame)); }
    void stop(run_context::LiveStop control = run_context::LiveStop::Stop,
              std::string id = session_id) {
        run(registry_->stop(std::move(id), control));
    }

    // The next event the relay receives, with its frame checked; none when `limit` passes first.
    std::optional<json::Value> next_event(std::chrono::steady_clock::duration limit = 10s) {
        auto frame = run(rt::with_timeout(relay_.recv(), limit), limit + 5s);
        if (!frame || !*frame)
            return std::nullopt;
        auto parsed = json::parse_value(**frame);
        EXPECT_TRUE(parsed.ok()) << **frame;
        EXPECT_EQ(parsed->find("type")->as_string(), "asr_stream_event");
        last_session_ = parsed->find("session_id")->as_string();
        return *parsed->find("event");
    }
    // Summaries of the next events up to and including the first terminal one after `skip_to`
    // events have been read, or until nothing comes within `limit`.
    std::vector<std::string> events_until_terminal(
        std::chrono::steady_clock::duration limit = 10s) {
        std::vector<std::string> out;
        while (auto event = next_event(limit)) {
            out.push_back(summary(*event));
            if (out.back().rfind("error", 0) == 0 || out.back().rfind("final", 0) == 0)
                break;
        }
        return out;
    }

    // Waits until the gate is free again, then checks that the session is gone without a trace:
    // registry empty, engine reaped, and nothing more for the relay.
    void expect_clean_end(bool engine_started = true) {
        auto watcher = gate_.subscribe();
        auto free = run(
            rt::with_timeout(
                watcher.wait_for([](const work_gate::WorkGateState& s) { return !s.busy; }), 10s),
            15s);
        ASSERT_TRUE(free.has_value() && free->has_value()) << "the gate was not released";
        EXPECT_EQ(registry_->session_count(), 0u);
        if (engine_started) {
            int pid = engine_pid();
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(process_gone(pid)) << "engine " << pid << " is still there";
        }
        // A few turns of the loop: nothing else is queued for the relay.
        run(rt::sleep(3 * options_.limits.tick));
        EXPECT_FALSE(relay_.try_recv().has_value());
    }

    asio::io_context ioc_;
    node::test::FakeEngine engine_;
    work_gate::DeviceWorkGate gate_;
    run_context::OutgoingSender outgoing_;
    run_context::OutgoingReceiver relay_;
    LiveOptions options_;
    std::shared_ptr<LiveAsrSessions> registry_;
    std::string last_session_;
};

}  // namespace node::asr_stream::test
