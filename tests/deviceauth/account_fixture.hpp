#pragma once
// A fake account service on loopback with scripted replies and a request log, a folder for
// "auth.json", and a fake clock; requests run on the test's own io_context.

#include "deviceauth/account_service.hpp"
#include "deviceauth/token_set.hpp"
#include "fake_clock.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <string>

namespace node::deviceauth::testing {

class AccountServiceTest : public ::testing::Test {
protected:
    AccountService service() const {
        AccountService s;
        s.origin = server_.url("");
        return s;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return node::testing::run_task(ioc_, std::move(task));
    }

    void reply(unsigned status, std::string body) {
        server_.push(fakes::FakeReply::with_status(status, std::move(body)));
    }
    const std::vector<fakes::FakeRequest>& requests() const { return server_.requests(); }

    // An origin where nothing listens any more.
    std::string closed_origin() {
        fakes::FakeHttpServer gone(ioc_);
        std::string origin = gone.url("");
        gone.stop();
        // The server's accept loop starts only when the context runs; let it see the stop while
        // the server still exists.
        if (ioc_.stopped())
            ioc_.restart();
        ioc_.poll();
        return origin;
    }

    std::string file_text() const { return node::testing::read_file(auth_); }

    boost::asio::io_context ioc_;
    fakes::FakeHttpServer server_{ioc_};
    FakeClock clock_;
    node::testing::TempFolder tmp_;
    std::filesystem::path auth_ = tmp_.path() / "com.quor.vane.node" / "auth.json";
};

}  // namespace node::deviceauth::testing
