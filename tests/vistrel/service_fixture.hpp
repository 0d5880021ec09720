#pragma once
// The companion service code against the fake service on loopback: a configuration folder in a
// temporary folder, a saved sign-in, short waits, the events the code sends, and the test's own
// io_context to run the requests on.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "core/event_sink.hpp"
#include "deviceauth/token_set.hpp"
#include "fakes/fake_vistrel.hpp"
#include "support/recording_sink.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"
#include "vistrel/options.hpp"

namespace node::vistrel::testing {

inline constexpr const char* access_token = "access-token-1";

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(folder_); }

    // The node's settings for these tests: waits short enough that a stalled answer ends the test
    // quickly, long enough for loopback.
    VistrelOptions options() const {
        VistrelOptions o;
        o.dirs = dirs_;
        o.timings.http_connect = std::chrono::seconds(5);
        o.timings.http_inactivity = std::chrono::seconds(5);
        o.variable = [vars = variables_](const std::string& name) -> std::optional<std::string> {
            for (const auto& [k, v] : vars)
                if (k == name)
                    return v;
            return std::nullopt;
        };
        return o;
    }

    // A saved sign-in whose access token never goes stale.
    void sign_in() {
        deviceauth::TokenSet set;
        set.access_token = access_token;
        ASSERT_TRUE(deviceauth::save(folder_ / "auth.json", set).ok());
    }

    template <class T>
    T run(boost::asio::awaitable<T> task,
          std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
        return node::testing::run_task(ioc_, std::move(task), limit);
    }

    std::string origin() const { return service_.origin(); }
    const std::vector<fakes::FakeRequest>& requests() const { return service_.requests(); }

    boost::asio::io_context ioc_;
    fakes::FakeVistrel service_{ioc_};
    node::testing::TempFolder tmp_;
    std::filesystem::path folder_ = tmp_.path() / "com.quor.vane.node";
    config::AppDirs dirs_ = config::AppDirs::at(folder_);
    std::vector<std::pair<std::string, std::string>> variables_;
    node::testing::RecordingSink events_;
};

}  // namespace node::vistrel::testing
