#pragma once
// A shell without a display: a temporary configuration folder, a recording event sink, a stand-in
// window, a runtime thread for the asynchronous commands and node runs, and stand-in services that
// record what they were given. Every wait has a deadline.

#include "shell/detail/commands.hpp"
#include "shell/detail/shell.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rt/runtime.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folder.hpp"

namespace node::test {

using testing::Event;
using testing::RecordingSink;

class StandInWindow final : public core::WindowHandle {
public:
    void show() override {
        visible = true;
        ++shown;
    }
    void hide() override {
        visible = false;
        ++hidden;
    }
    void focus() override { ++focused; }
    bool is_visible() const override { return visible; }
    bool visible = true;
    int shown = 0, hidden = 0, focused = 0;
};

// One command call's answer, waited for with a deadline.
class Answer {
public:
    Answer();
    ui::Reply reply() const { return reply_; }
    bool answered() const;
    // Waits for the answer; none when the deadline passed first.
    std::optional<std::pair<bool, std::string>> wait(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::pair<bool, std::string>> value;
    };
    std::shared_ptr<State> state_;
    ui::Reply reply_;
};

// A relay loop or supervisor of our own: records its configuration and waits for its stop signal,
// or ends by itself when told (as the relay loop does when the sign-in is lost).
struct StandInLoop {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int ended = 0;
    std::vector<shell::RunConfig> configs;
    bool end_by_itself = false;

    void record_start(const shell::RunConfig* config);
    void record_end();
    bool wait_started(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool wait_ended(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));
};

class ShellFixture {
public:
    ShellFixture();
    ~ShellFixture();

    std::filesystem::path config_dir() const { return root_ / "config"; }
    // A saved sign-in whose token never goes stale, so start needs no account service.
    void sign_in() const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void write(const std::string& name, const std::string& text) const;

    // Calls a command as the window's thread does.
    bool call(const std::string& cmd, const std::string& args, const Answer& answer) const;
    // Calls it and waits for the answer; the pair is (ok, text).
    std::pair<bool, std::string> invoke(const std::string& cmd, const std::string& args = "{}");

    std::shared_ptr<shell::Shell> shell;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    StandInWindow window;
    std::shared_ptr<StandInLoop> relay = std::make_shared<StandInLoop>();
    std::shared_ptr<StandInLoop> supervisor = std::make_shared<StandInLoop>();
    // Calls of the stand-in bodies, "name:arg|arg|..."; and the failure the inventory gives.
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> calls_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<std::string>> inventory_failure =
        std::make_shared<std::optional<std::string>>();
    std::vector<std::string> recorded_calls() const;
    rt::Runtime& runtime() const { return *runtime_; }

private:
    testing::TempFolder folder_{"shell-test-"};
    std::filesystem::path root_ = folder_.path();
    // Declared last, so destroyed first: its thread stops before what the tasks use goes away.
    std::unique_ptr<rt::Runtime> runtime_;
};

}  // namespace node::test
