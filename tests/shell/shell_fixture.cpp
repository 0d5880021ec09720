#include "shell/shell_fixture.hpp"

#include "deviceauth/token_set.hpp"
#include "support/files.hpp"
#include "work_gate/device_work_gate.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace node::test {

// The reply holds its own reference to the state, so one that arrives after the Answer is gone
// still writes to live memory. A second reply would replace the first.
Answer::Answer()
    : state_(std::make_shared<State>()), reply_([state = state_](bool ok, std::string text) {
          std::lock_guard lock(state->mutex);
          state->value.emplace(ok, std::move(text));
          state->done.notify_all();
      }) {}

bool Answer::answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
}

// The result of wait_for is not needed: after a timeout the value is still empty and is returned
// as such. An answer that came before the call is seen at once, and since the value is copied,
// waiting again gives the same answer.
std::optional<std::pair<bool, std::string>> Answer::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    state_->done.wait_for(lock, limit, [&] { return state_->value.has_value(); });
    return state_->value;
}

// A null config counts as a start but adds no entry, which is how the supervisor uses it. Count
// and entry change under one lock, so a waiter that sees the new count also finds the
// configuration.
void StandInLoop::record_start(const shell::RunConfig* config) {
    std::lock_guard lock(mutex);
    ++started;
    if (config != nullptr)
        configs.push_back(*config);
    changed.notify_all();
}

void StandInLoop::record_end() {
    std::lock_guard lock(mutex);
    ++ended;
    changed.notify_all();
}

// Compares with a running total, not with the loops active now: after one run has ended and
// another begun, started is 2 and ended is 1, so waiting for a restart means a count of 2.
bool StandInLoop::wait_started(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return started >= count; });
}

bool StandInLoop::wait_ended(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return ended >= count; });
}

namespace {

// Parameters are taken by value so that the coroutine frame keeps them alive while it is
// suspended.
boost::asio::awaitable<void> stand_in_loop(std::shared_ptr<StandInLoop> loop,
                                           std::optional<shell::RunConfig> config,
                                           shell::StopSignal stop) {
    loop->record_start(config ? &*config : nullptr);
    bool by_itself = false;
    {
        // The lock ends with this block, because holding it across the co_await would stall
        // record_end and the waiting test. The flag is read once, so it has to be set before the
        // run starts.
        std::lock_guard lock(loop->mutex);
        by_itself = loop->end_by_itself;
    }
    if (!by_itself)
        (void)co_await stop.wait_for([](const bool& v) { return v; });
    loop->record_end();
}

// Logs the call when the body runs, then gives the fixed reply. The shared pointers by value keep
// the log and its mutex alive for the frame.
shell::Body recorded(std::shared_ptr<std::vector<std::string>> calls,
                     std::shared_ptr<std::mutex> mutex, std::string call, std::string reply) {
    {
        std::lock_guard lock(*mutex);
        calls->push_back(std::move(call));
    }
    co_return reply;
}

}  // namespace

ShellFixture::ShellFixture() {
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "tmp");
    runtime_ = std::make_unique<rt::Runtime>(2);

    shell = std::make_shared<shell::Shell>();
    shell->events = sink;
    shell->window = &window;
    shell->dirs = config::AppDirs::at(config_dir());
    shell->executor = runtime_->executor();
    // Nothing answers there: a sign-in command that reaches the account service fails at once.
    shell->account.origin = "http://127.0.0.1:1";
    // No engine anywhere: the model scan finds nothing.
    shell->engine_env = quorvane::EngineEnvironment{};
    shell->engine_env.home = (root_ / "home").string();
    shell->engine_env.temp_dir = root_ / "tmp";
    shell->engine_env.system_paths.clear();
    shell->engine_env.which_program = (root_ / "no-which").string();

    // The lambdas capture copies of the shared pointers rather than the fixture itself, so giving
    // the relay member a new object later would not reach the service.
    auto relay_loop = relay;
    auto supervisor_loop = supervisor;
    shell->services.run_agent = [relay_loop](shell::RunConfig config, work_gate::DeviceWorkGate,
                                             shell::StopSignal stop) {
        return stand_in_loop(relay_loop, std::move(config), std::move(stop));
    };
    shell->services.run_supervisor = [supervisor_loop](work_gate::DeviceWorkGate,
                                                       shell::StopSignal stop) {
        return stand_in_loop(supervisor_loop, std::nullopt, std::move(stop));
    };
    // Shares the optional itself, so a test can set or clear the failure after construction. In
    // the lambda the first dereference reaches the optional and the second its text.
    auto failure = inventory_failure;
    auto c = calls;
    auto m = calls_mutex;
    shell->services.refresh_credential_inventory = [failure, c, m]() -> core::Status {
        {
            std::lock_guard lock(*m);
            c->push_back("refresh_credential_inventory");
        }
        if (*failure)
            return core::Error(**failure);
        return {};
    };
    shell->services.vistrel_projects = [c, m](std::string base) {
        return recorded(c, m, "vistrel_projects:" + base, R"({"projects":[]})");
    };
    shell->services.vistrel_pairings = [c, m](std::string base) {
        return recorded(c, m, "vistrel_pairings:" + base, R"({"local":[],"remote":[]})");
    };
    shell->services.refresh_vistrel_activity = [c, m](std::string base) {
        return recorded(c, m, "refresh_vistrel_activity:" + base, R"({"items":[]})");
    };
    // Fields are joined in a fixed order that tests compare as text: base "u", project "p", title
    // "t" and device "d" give "pair_vistrel_project:u|p|t|d|" followed by the capabilities as
    // JSON.
    shell->services.pair_vistrel_project = [c, m](shell::PairArguments a) {
        return recorded(c, m,
                        "pair_vistrel_project:" + a.baseUrl + "|" + a.projectId + "|" +
                            a.projectTitle + "|" + a.deviceName + "|" +
                            core::json::to_text(a.capabilities),
                        R"({"id":"p1"})");
    };
    shell->services.set_vistrel_pairing_status = [c, m](std::string id, std::string status) {
        return recorded(c, m, "set_vistrel_pairing_status:" + id + "|" + status, R"({"id":"p1"})");
    };
    shell->services.unpair_vistrel_project = [c, m](std::string id) {
        return recorded(c, m, "unpair_vistrel_project:" + id, "null");
    };
    shell->services.vistrel_diagnostics = [] {
        return std::vector<std::string>{"first", "second"};
    };
    shell->services.restart_vistrel_executor = [c, m] {
        std::lock_guard lock(*m);
        c->push_back("restart_vistrel_executor");
    };
}

// The shell holds a raw pointer to the window member, so the runtime has to go while the members
// still exist.
ShellFixture::~ShellFixture() {
    runtime_.reset();
}

void ShellFixture::sign_in() const {
    deviceauth::TokenSet set;
    set.access_token = "access-token";
    set.refresh_token = "refresh-token";
    ASSERT_TRUE(deviceauth::save(config_dir() / "auth.json", set).ok());
}

std::string ShellFixture::read(const std::string& name) const {
    return testing::read_file(config_dir() / name);
}

bool ShellFixture::exists(const std::string& name) const {
    return fs::exists(config_dir() / name);
}

// Replaces the whole file. It creates no folders, so the name must lie directly in the
// configuration folder or in a folder that exists.
void ShellFixture::write(const std::string& name, const std::string& text) const {
    std::ofstream out(config_dir() / name, std::ios::binary | std::ios::trunc);
    out << text;
}

bool ShellFixture::call(const std::string& cmd, const std::string& args,
                        const Answer& answer) const {
    return shell::command_handler(shell, cmd, args, answer.reply());
}

// Blocks the caller for up to the ten-second default. False can mean an unhandled command, a
// missed deadline or a failure the command reported, and the text tells them apart.
std::pair<bool, std::string> ShellFixture::invoke(const std::string& cmd, const std::string& args) {
    Answer answer;
    if (!call(cmd, args, answer))
        return {false, "unhandled"};
    auto got = answer.wait();
    if (!got)
        return {false, "no answer before the deadline"};
    return *got;
}

// Returns a copy made under the lock, so a test can walk it while tasks still append.
std::vector<std::string> ShellFixture::recorded_calls() const {
    std::lock_guard lock(*calls_mutex);
    return *calls;
}

}  // namespace node::test
