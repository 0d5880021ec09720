#pragma once
// An application handle for tests that run the node's connection: every folder lies in a
// temporary folder, the engine cannot be found, no plug-ins are found and the probes answer fixed
// values; and a saved sign-in to go with it. For tests that link node::agent.

#include "agent/relay_app.hpp"
#include "deviceauth/token_set.hpp"
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace node::testing {

// A fixed system record, so a test can find it in the hello.
inline protocol::AgentSystemInfo test_system_info() {
    protocol::AgentSystemInfo info;
    info.platform = "linux";
    info.architecture = "aarch64";
    info.hostname = "test-host";
    info.logical_cores = 8;
    return info;
}

// A relay handle whose every folder lies in `folder`, whose engine cannot be found and that finds
// no plug-ins; the probes answer fixed values.
inline std::shared_ptr<agent::RelayApp> test_app(const std::filesystem::path& folder,
                                                 std::shared_ptr<RecordingSink> sink,
                                                 rt::Timings timings = rt::Timings::shortened()) {
    auto app = std::make_shared<agent::RelayApp>();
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

}  // namespace node::testing
