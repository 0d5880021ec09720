#pragma once
// The supervisor's world in a test: a configuration folder in a temporary folder, a recording
// event sink, the stand-in executor and engine, a clock whose waits the test ends by hand, and
// the test's own io_context to run everything on.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "core/event_sink.hpp"
#include "core/json.hpp"
#include "quorvane/engine_environment.hpp"
#include "rt/clock.hpp"
#include "rt/notify.hpp"
#include "run_context/app_handle.hpp"
#include "support/files.hpp"
#include "support/recording_sink.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel/options.hpp"

namespace node::vistrel_supervisor::testing {

namespace json = core::json;

using node::testing::Event;
using node::testing::RecordingSink;

// A monotonic clock that stands still until a wait on it ends, and whose waits end only when the
// test says so. The test sees how long the wait in progress is.
class StepClock : public rt::Clock {
public:
    std::uint64_t epoch_seconds() const override { return 1'800'000'000; }
    TimePoint steady_now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    boost::asio::awaitable<void> sleep(Duration d) const override {
        // The guard clears the pending wait however the sleep ends, cancellation included.
        struct Pending {
            const StepClock& clock;
            ~Pending() {
                std::lock_guard lock(clock.mutex_);
                clock.pending_.reset();
            }
        };
        {
            std::lock_guard lock(mutex_);
            pending_ = d;
        }
        Pending guard{*this};
        co_await wake_.wait();
        std::lock_guard lock(mutex_);
        now_ += d;
    }

    std::optional<Duration> pending() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    // Ends the wait in progress as if its time had passed.
    void elapse() { wake_.notify_all(); }
    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }

private:
    mutable std::mutex mutex_;
    mutable std::optional<Duration> pending_;
    mutable rt::Notify wake_;
    mutable TimePoint now_{std::chrono::hours(1000)};
};

// The events' names and payloads as JSON values.
inline json::Value parsed(const std::string& payload) {
    auto v = json::parse_value(payload);
    EXPECT_TRUE(v.ok()) << payload;
    return v.ok() ? *v : json::Value();
}

using node::testing::read_file;

class SupervisorWorld : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_);
        ::setenv("FAKE_EXECUTOR_SCENARIO", scenario_path().c_str(), 1);
        ::setenv("FAKE_EXECUTOR_LOG", executor_log().c_str(), 1);
        scenario(R"([{"do": []}])");
    }
    void TearDown() override {
        ::unsetenv("FAKE_EXECUTOR_SCENARIO");
        ::unsetenv("FAKE_EXECUTOR_LOG");
    }

    run_context::App app() const {
        auto handle = std::make_shared<run_context::AppHandle>();
        handle->events = events_;
        handle->dirs = dirs_;
        return handle;
    }

    // The stand-in engine, which the executor is told about.
    quorvane::EngineEnvironment engine_env() const {
        quorvane::EngineEnvironment env;
        env.quorvane_bin = NODE_FAKE_ENGINE_PATH;
        env.temp_dir = tmp_.path();
        return env;
    }

    // Requests, the runtime check and the waits: the step clock, the stand-in executor named by
    // VISTREL_EXECUTOR_BIN unless a test names another file.
    vistrel::VistrelOptions options() const {
        vistrel::VistrelOptions o;
        o.dirs = dirs_;
        o.clock = &clock_;
        o.timings.http_connect = std::chrono::seconds(5);
        o.timings.http_inactivity = std::chrono::seconds(5);
        o.variable = [bin = executor_bin_](const std::string& name) -> std::optional<std::string> {
            if (name == "VISTREL_EXECUTOR_BIN")
                return bin;
            return std::nullopt;
        };
        return o;
    }

    void scenario(const std::string& text) const { std::ofstream(scenario_path()) << text; }
    std::filesystem::path scenario_path() const { return tmp_.path() / "scenario.json"; }
    std::filesystem::path executor_log() const { return tmp_.path() / "executor.log"; }
    // The stand-in's log, one JSON value per run.
    std::vector<json::Value> runs() const {
        std::vector<json::Value> out;
        std::ifstream in(executor_log());
        for (std::string line; std::getline(in, line);)
            out.push_back(parsed(line));
        return out;
    }

    // The credential file with one pairing per status, credentials "secret-<i>".
    void pairings(const std::vector<std::string>& statuses) const {
        vistrel::ExecutorCredentials record;
        record.schema = std::string(vistrel::credentials_schema);
        record.base_url = "http://127.0.0.1:9";
        record.device_id = "node-test";
        record.device_name = "Test";
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            vistrel::LocalPairing p;
            p.id = "pair-" + std::to_string(i);
            p.project_id = "proj-" + std::to_string(i);
            p.project_title = "Project " + std::to_string(i);
            p.credential = "secret-" + std::to_string(i);
            p.status = statuses[i];
            p.base_url = record.base_url;
            record.pairings.push_back(p);
        }
        ASSERT_TRUE(vistrel::save_credential_file(dirs_, record).ok());
    }
    std::filesystem::path credential_file() const {
        return folder_ / "vistrel-executor-credentials.json";
    }

    // Runs the io_context until `done()` holds; false when `limit` passes first. The condition is
    // looked at every few milliseconds also while no handler runs, because some conditions are
    // outside the io_context (the stand-in executor's files).
    template <class Pred>
    bool run_until(Pred done,
                   std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            if (ioc_.stopped())
                ioc_.restart();
            ioc_.run_one_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    boost::asio::io_context ioc_;
    node::testing::TempFolder tmp_;
    std::filesystem::path folder_ = tmp_.path() / "com.quor.vane.node";
    config::AppDirs dirs_ = config::AppDirs::at(folder_);
    std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
    mutable StepClock clock_;
    std::string executor_bin_ = NODE_FAKE_EXECUTOR_PATH;
};

}  // namespace node::vistrel_supervisor::testing
