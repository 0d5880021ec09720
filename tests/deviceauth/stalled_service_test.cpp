// An account service that accepts the connection and then falls silent, before its answer or in
// the middle of it, ends the refresh and the device-code poll at the inactivity limit, and one
// that trickles its answer ends them at the bound of the whole exchange, instead of holding them
// (and with them a node start, a stop or the console) for ever.

#include "account_fixture.hpp"
#include "deviceauth/device_flow.hpp"
#include "deviceauth/fresh_token.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace node::deviceauth {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using namespace std::chrono_literals;

class StalledServiceTest : public testing::AccountServiceTest {
protected:
    AccountService limited() const {
        AccountService s = service();
        s.timings.http_inactivity = std::chrono::milliseconds(200);
        s.timings.account_exchange = std::chrono::milliseconds(600);
        return s;
    }
};

TEST_F(StalledServiceTest, RefreshAndPollEndAtTheInactivityLimit) {
    const std::string timed_out = "HTTP request to " + server_.url("") + " timed out";
    TokenSet stale;
    stale.access_token = "a1";
    stale.refresh_token = "r1";
    stale.expires_in = 3600;
    stale.obtained_at_epoch_seconds = clock_.epoch_seconds() - 7200;
    struct Case {
        const char* what;
        FakeReply reply;
        std::function<core::Result<std::string>()> call;
        std::string error;
    };
    auto refresh_call = [&]() -> core::Result<std::string> {
        EXPECT_TRUE(save(auth_, stale).ok());
        auto r = run(load_fresh(auth_, limited(), clock_));
        if (!r)
            return std::move(r).error();
        return r->access_token;
    };
    auto poll_call = [&]() -> core::Result<std::string> {
        return run(device_auth_poll(config::AppDirs::at(auth_.parent_path()), "dc-1", 1, 600,
                                    limited(), clock_));
    };
    const Case cases[] = {
        {"refresh, silent answer", FakeReply::stall(), refresh_call,
         "auth_refresh_failed: " + timed_out},
        {"refresh, silent body", FakeReply::stall_body("{\"access", 100), refresh_call,
         "auth_refresh_failed: " + timed_out},
        {"poll, silent answer", FakeReply::stall(), poll_call, timed_out},
        {"poll, silent body", FakeReply::stall_body("{\"error", 100), poll_call,
         "unexpected token response: " + timed_out},
        // A byte inside every inactivity limit still ends at the bound of the whole exchange.
        {"refresh, trickled answer", FakeReply::trickle(std::string(40, ' ') + "{}", 40, 50ms),
         refresh_call, "auth_refresh_failed: " + timed_out},
        {"poll, trickled answer", FakeReply::trickle(std::string(40, ' ') + "{}", 40, 50ms),
         poll_call, "unexpected token response: " + timed_out},
    };
    for (const Case& c : cases) {
        server_.push(c.reply);
        auto r = c.call();
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
    // A refresh that could not finish keeps the saved session for the next attempt.
    auto kept = load(auth_);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->refresh_token.value_or(""), "r1");
}

}  // namespace
}  // namespace node::deviceauth
