#pragma once
// What the relay agent's tests share: a sink that records console events, a relay handle that
// runs in a temporary folder with nothing of the machine (both from tests/support) and a
// stand-in live registry that records what it was handed.

#include "run_context/app_handle.hpp"
#include "run_context/live_sessions.hpp"
#include "run_context/outgoing.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folder.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace node::agent::testing {

using node::testing::Event;
using node::testing::RecordingSink;
using node::testing::signed_in;
using node::testing::TempFolder;
using node::testing::test_app;
using node::testing::test_system_info;

// Every frame queued so far, in order, taken off the queue.
inline std::vector<std::string> take_frames(run_context::OutgoingReceiver& queue) {
    std::vector<std::string> frames;
    while (auto f = queue.try_recv())
        frames.push_back(std::move(*f));
    return frames;
}

// Records every call, in order, as one line.
class RecordingRegistry : public run_context::LiveSessionRegistry {
public:
    boost::asio::awaitable<void> start(protocol::server::AsrStreamStart request) override {
        calls.push_back("start " + request.session_id);
        co_return;
    }
    boost::asio::awaitable<void> stop(std::string session_id,
                                      run_context::LiveStop control) override {
        calls.push_back((control == run_context::LiveStop::Stop ? "stop " : "cancel ") +
                        session_id);
        co_return;
    }
    boost::asio::awaitable<void> feed_binary(std::string frame) override {
        calls.push_back("binary " + std::to_string(frame.size()));
        co_return;
    }
    boost::asio::awaitable<void> cancel_all() override {
        calls.push_back("cancel_all");
        co_return;
    }
    std::vector<std::string> calls;
};

}  // namespace node::agent::testing
