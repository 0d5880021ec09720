#pragma once
// What the relay agent's tests share: a sink that records console events, an application handle
// that runs in a temporary folder with nothing of the machine (no engine, no plug-ins, fixed probe
// answers) and a stand-in live registry that records what it was handed.

#include "agent/app_handle.hpp"
#include "agent/live_sessions.hpp"
#include "agent/outgoing.hpp"
#include "config/temp_folder.hpp"
#include "core/json_reader.hpp"
#include "deviceauth/token_set.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace node::agent::testing {

using config::testing::TempFolder;

struct Event {
    std::string name;
    std::string text;
    // The payload read back generically (not with the node's own writer).
    core::json::Value payload() const {
        auto value = core::json::parse_value(text);
        return value ? std::move(value).value() : core::json::Value();
    }
};

class RecordingSink : public core::EventSink {
public:
    void emit(std::string_view name, std::string json_text) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), std::move(json_text)});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // "name text" per event, in order, for compact expectations.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Event& e : events())
            out.push_back(e.name + " " + e.text);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Every frame queued so far, in order, taken off the queue.
inline std::vector<std::string> take_frames(OutgoingReceiver& queue) {
    std::vector<std::string> frames;
    while (auto f = queue.try_recv())
        frames.push_back(std::move(*f));
    return frames;
}

// A fixed system record, so a test can find it in the hello.
inline protocol::AgentSystemInfo test_system_info() {
    protocol::AgentSystemInfo info;
    info.platform = "linux";
    info.architecture = "aarch64";
    info.hostname = "test-host";
    info.logical_cores = 8;
    return info;
}

// A handle whose every folder lies in `folder`, whose engine cannot be found and that finds no
// plug-ins; the probes answer fixed values.
inline std::shared_ptr<AppHandle> test_app(const std::filesystem::path& folder,
                                           std::shared_ptr<RecordingSink> sink,
                                           rt::Timings timings = rt::Timings::shortened()) {
    auto app = std::make_shared<AppHandle>();
    app->events = std::move(sink);
    app->dirs = config::AppDirs::at(folder / "config");
    app->engine_env.quorvane_bin = (folder / "no-engine" / "quor.vane").string();
    app->engine_env.home = folder.string();
    app->engine_env.temp_dir = folder;
    app->graph_env = graph::Environment::fixed({}, folder);
    app->plugin_options.path_var = std::string();
    app->plugin_options.home = folder.string();
    app->plugin_options.system_folders.clear();
    app->plugin_options.temp_dir = folder;
    app->plugin_options.variable = [](const std::string&) { return std::optional<std::string>(); };
    app->plugin_options.timings = timings;
    app->timings = timings;
    app->probes.system_info = []() -> boost::asio::awaitable<protocol::AgentSystemInfo> {
        co_return test_system_info();
    };
    app->probes.telemetry = []() -> boost::asio::awaitable<protocol::AgentTelemetry> {
        protocol::AgentTelemetry t;
        t.sampled_at = "2026-01-02T03:04:05.678+00:00";
        t.power_source = "external";
        co_return t;
    };
    return app;
}

// Saves a sign-in whose access token never goes stale; returns the file's path.
inline std::filesystem::path signed_in(const std::filesystem::path& folder,
                                       std::string token = "test-token") {
    auto path = folder / "config" / "auth.json";
    deviceauth::TokenSet set;
    set.access_token = std::move(token);
    EXPECT_TRUE(deviceauth::save(path, set).ok());
    return path;
}

// Records every call, in order, as one line.
class RecordingRegistry : public LiveSessionRegistry {
public:
    boost::asio::awaitable<void> start(protocol::server::AsrStreamStart request) override {
        calls.push_back("start " + request.session_id);
        co_return;
    }
    boost::asio::awaitable<void> stop(std::string session_id, LiveStop control) override {
        calls.push_back((control == LiveStop::Stop ? "stop " : "cancel ") + session_id);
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
