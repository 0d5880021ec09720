#pragma once
// One node run against the fake relay, on the test's io_context: the session loop, the fake relay,
// a temporary configuration folder with a saved sign-in, a recording event sink and the stop
// signal. Every wait of a test goes through `until`, which has a deadline.

#include "agent/agent_fixture.hpp"
#include "agent/session.hpp"
#include "fakes/fake_relay.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "support/run_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>

namespace node::agent::testing {

using namespace std::chrono_literals;

inline std::string status_line(bool running, std::string_view message) {
    return std::string(R"(node:status {"connected":false,"message":")") + std::string(message) +
           R"(","running":)" + (running ? "true" : "false") + "}";
}

class RelayRun {
public:
    explicit RelayRun(rt::Timings timings = rt::Timings::shortened(),
                      std::optional<fakes::TlsIdentity> tls = {})
        : relay(ioc, std::move(tls)), app(test_app(tmp.path(), sink, timings)) {
        config.relay_url = relay.url("/agent?v=1");
        config.token_path = signed_in(tmp.path());
        config.device_name = "bench node";
        config.device_id = "dev-1";
    }
    ~RelayRun() {
        stop.set(true);
        relay.stop();
        if (started_)
            until([&] { return done_; }, 10s);
    }

    void start() {
        started_ = true;
        boost::asio::co_spawn(ioc, run_agent(app, config, gate, stop.subscribe()),
                              [this](std::exception_ptr e) {
                                  failure_ = e;
                                  done_ = true;
                              });
    }
    bool done() const { return done_; }

    template <class Pred>
    bool until(Pred pred, std::chrono::steady_clock::duration limit = 10s) {
        return node::testing::run_until(ioc, pred, limit);
    }
    // Lets the loop run for `span` (for checks that something does not happen).
    void idle(std::chrono::steady_clock::duration span) {
        if (ioc.stopped())
            ioc.restart();
        ioc.run_for(span);
    }
    bool frames_at_least(std::size_t n) {
        return until([&] { return relay.received().size() >= n; });
    }
    bool has_line(const std::string& line) {
        for (const auto& l : sink->lines()) {
            if (l == line)
                return true;
        }
        return false;
    }
    bool line_seen(const std::string& line) {
        return until([&] { return has_line(line); });
    }
    // The text frames of connection `n` (1-based).
    std::vector<std::string> texts_of(std::size_t n) const {
        std::vector<std::string> out;
        for (const auto& f : relay.frames()) {
            if (f.text && f.connection == n)
                out.push_back(f.data);
        }
        return out;
    }

    boost::asio::io_context ioc;
    fakes::FakeRelay relay;
    TempFolder tmp;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<agent::RelayApp> app;
    work_gate::DeviceWorkGate gate;
    rt::WatchSender<bool> stop{false};
    NodeConfig config;

private:
    bool started_ = false;
    bool done_ = false;
    std::exception_ptr failure_;
};

// A gate a stand-in probe waits at until the test opens it.
class Latch {
public:
    void open() { value_.set(true); }
    boost::asio::awaitable<void> wait() {
        auto watcher = value_.subscribe();
        co_await watcher.wait_for([](const bool& v) { return v; });
    }

private:
    rt::WatchSender<bool> value_{false};
};

// The "type" of a frame, read generically; empty when it has none.
inline std::string type_of(const std::string& frame) {
    auto value = core::json::parse_value(frame);
    if (!value || !value->is_object())
        return {};
    auto it = value->object().find("type");
    return it != value->object().end() && it->second.is_string() ? it->second.as_string() : "";
}

}  // namespace node::agent::testing
