#include "proc/child.hpp"

#include "fakes/fake_engine.hpp"
#include "proc/collect.hpp"
#include "proc/command_helpers.hpp"
#include "proc/detail/program_path.hpp"
#include "proc/errc.hpp"
#include "proc/run_blocking.hpp"
#include "rt/race.hpp"
#include "rt/time.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using node::testing::run_async;
using node::testing::TempFolder;
using namespace std::chrono_literals;

namespace node::proc {
namespace {

using node::test::command;
using node::test::sh;

// "R", "S", "Z"... for a live or unreaped process, empty once it is gone.
std::string process_state(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return "";
    auto close = line.rfind(')');
    return close == std::string::npos ? "" : line.substr(close + 2, 1);
}

// Waits on the test's io_context until `pid` is no longer a process (it has been reaped).
asio::awaitable<bool> gone(int pid) {
    for (int i = 0; i < 2000; ++i) {
        if (process_state(pid).empty())
            co_return true;
        co_await rt::sleep(5ms);
    }
    co_return false;
}

// A child that fills standard error before it writes anything to standard output still runs
// to its end: both streams are read side by side.
TEST(Child, LargeOutputOnBothStreamsDoesNotStall) {
    run_async([]() -> asio::awaitable<void> {
        auto out =
            co_await run_collect(sh("head -c 3000000 /dev/zero >&2; head -c 5000000 /dev/zero; "
                                    "head -c 1000 /dev/zero >&2"));
        EXPECT_TRUE(out.ok());
        if (!out.ok())
            co_return;
        EXPECT_TRUE(out->status.success());
        EXPECT_EQ(out->out.size(), 5000000u);
        EXPECT_EQ(out->err.size(), 3001000u);
    });
}

// Standard input is the null device unless piped; a piped input reaches the child and closing
// it ends the child's input.
TEST(Child, StdinNullOrPiped) {
    run_async([]() -> asio::awaitable<void> {
        auto nulled = co_await run_collect(command("/bin/cat"));
        EXPECT_TRUE(nulled.ok() && nulled->status.success() && nulled->out.empty());

        auto ex = co_await asio::this_coro::executor;
        Command cat = command("/bin/cat");
        cat.stdin_mode = Stdio::pipe;
        auto child = Child::spawn(ex, cat);
        EXPECT_TRUE(child.ok());
        if (!child.ok())
            co_return;
        auto in = child->take_stdin();
        EXPECT_TRUE(in.has_value());
        EXPECT_FALSE(child->take_stdin().has_value());  // taken once
        EXPECT_TRUE((co_await in->write_all("line one\nline two")).ok());
        in->close();
        auto out = co_await collect(*child);
        EXPECT_TRUE(out.ok());
        if (out.ok()) {
            EXPECT_EQ(out->out, "line one\nline two");
        }
    });
}

// Added variables reach the child (replacing the node's value of the same name) beside the
// node's own, and the working folder is the one asked for.
TEST(Child, EnvironmentAndWorkingFolder) {
    TempFolder dir;
    ::setenv("PROC_TEST_INHERITED", "from-node", 1);
    ::setenv("PROC_TEST_REPLACED", "old", 1);
    run_async([&]() -> asio::awaitable<void> {
        auto cmd =
            sh("printf '%s|%s|%s|%s' \"$PROC_TEST_INHERITED\" \"$PROC_TEST_REPLACED\" "
               "\"$PROC_TEST_ADDED\" \"$(pwd -P)\"");
        cmd.env.emplace_back("PROC_TEST_REPLACED", "new");
        cmd.env.emplace_back("PROC_TEST_ADDED", "a b=c");
        cmd.cwd = dir.path();
        auto out = co_await run_collect(cmd);
        EXPECT_TRUE(out.ok());
        if (out.ok()) {
            EXPECT_EQ(out->out, "from-node|new|a b=c|" + fs::canonical(dir.path()).string());
        }
    });
}

// A bare name is looked up along PATH (the child's, when the command sets it), skipping files
// that are not executable; a name found nowhere fails to start with "not found" of its own kind.
TEST(Child, PathLookup) {
    TempFolder first, second;
    std::ofstream(first.path() / "tool") << "#!/bin/sh\necho first\n";  // not executable
    std::ofstream(second.path() / "tool") << "#!/bin/sh\necho second \"$@\"\n";
    fs::permissions(second.path() / "tool", fs::perms::owner_all);
    fs::create_directories(first.path() / "dironly");

    std::string path = first.path().string() + ":" + second.path().string();
    auto found = find_program("tool", path);
    EXPECT_TRUE(found.ok());
    if (found.ok()) {
        EXPECT_EQ(*found, (second.path() / "tool").string());
    }
    EXPECT_EQ(find_program("dironly", first.path().string()).error().message(), "not found");
    EXPECT_EQ(find_program("/no/such/file", path).value(), "/no/such/file");
    EXPECT_EQ(find_program("", path).error().message(), "not found");
    EXPECT_EQ(find_program("", path).error().kind(), Errc::program_not_found);

    run_async([&]() -> asio::awaitable<void> {
        Command cmd = command("tool", "x");
        cmd.env.emplace_back("PATH", path);
        auto out = co_await run_collect(cmd);
        EXPECT_TRUE(out.ok());
        if (out.ok()) {
            EXPECT_EQ(out->out, "second x\n");
        }

        auto sh_found = co_await run_collect(command("sh", "-c", "exit 4"));
        EXPECT_TRUE(sh_found.ok() && sh_found->status.code() == 4);

        auto missing = co_await run_collect(command("no-such-program-anywhere-here"));
        EXPECT_FALSE(missing.ok());
        if (!missing.ok()) {
            EXPECT_EQ(missing.error().message(), "not found");
            EXPECT_EQ(missing.error().kind(), Errc::program_not_found);
        }
    });
}

// A program that cannot be started fails with the operating system's text and error code.
TEST(Child, StartFailuresCarryTheSystemText) {
    TempFolder dir;
    std::ofstream(dir.path() / "plain") << "not a program\n";
    run_async([&]() -> asio::awaitable<void> {
        auto missing = co_await run_collect(command((dir.path() / "absent").string()));
        EXPECT_FALSE(missing.ok());
        if (!missing.ok()) {
            EXPECT_EQ(missing.error().message(), "No such file or directory");
            EXPECT_EQ(missing.error().kind(), std::errc::no_such_file_or_directory);
        }
        auto denied = co_await run_collect(command((dir.path() / "plain").string()));
        EXPECT_FALSE(denied.ok());
        if (!denied.ok()) {
            EXPECT_EQ(denied.error().message(), "Permission denied");
            EXPECT_EQ(denied.error().kind(), std::errc::permission_denied);
        }
    });
}

// A text holding a NUL byte would reach the child cut short at it; the whole command is refused
// with a text that says which one, and nothing runs.
TEST(Child, TextsWithANulByteAreRefusedBeforeAnythingRuns) {
    using namespace std::string_literals;
    TempFolder dir;
    const fs::path marker = dir.path() / "ran";
    struct Case {
        std::function<void(Command&)> spoil;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](Command& c) { c.args.push_back("a\0b"s); }, "argument 5 holds a NUL byte"},
        {[](Command& c) { c.args[1] = "touch \"$1\"\0; exit 3"s; }, "argument 2 holds a NUL byte"},
        {[](Command& c) { c.args.push_back("\0"s); }, "argument 5 holds a NUL byte"},
        {[](Command& c) { c.env.emplace_back("PROC_TEST_VALUE", "x\0y"s); },
         "environment variable PROC_TEST_VALUE holds a NUL byte"},
        {[](Command& c) { c.env.emplace_back("PROC_TEST\0NAME"s, "x"); },
         "an environment variable name holds a NUL byte"},
        {[](Command& c) { c.program += "\0sh"s; }, "the program name holds a NUL byte"},
        {[&](Command& c) { c.cwd = dir.path().string() + "\0/x"s; },
         "the working folder holds a NUL byte"},
    };
    run_async([&]() -> asio::awaitable<void> {
        for (const Case& c : cases) {
            fs::remove(marker);
            Command cmd = sh("touch \"$1\"", marker.string());
            c.spoil(cmd);
            auto run = co_await run_collect(cmd);
            EXPECT_FALSE(run.ok()) << c.error;
            if (!run.ok()) {
                EXPECT_EQ(run.error().message(), c.error);
            }
            EXPECT_FALSE(fs::exists(marker)) << "the child ran despite " << c.error;
        }
    });
    // The blocking run starts children the same way.
    Command cmd = sh("touch \"$1\"", marker.string());
    cmd.args.push_back("a\0b"s);
    auto blocking = run_blocking(cmd);
    EXPECT_FALSE(blocking.ok());
    if (!blocking.ok()) {
        EXPECT_EQ(blocking.error().message(), "argument 5 holds a NUL byte");
    }
    EXPECT_FALSE(fs::exists(marker));
}

// Killing a child with its own process group also kills a grandchild that holds the output
// pipe, so reading the pipe ends.
TEST(Child, KillReachesTheProcessGroup) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto cmd = sh("sleep 1000 & echo $!; wait");
        cmd.own_process_group = true;
        auto child = Child::spawn(ex, cmd);
        EXPECT_TRUE(child.ok());
        if (!child.ok())
            co_return;
        auto out = child->take_stdout();
        auto line = co_await out->read_line();
        EXPECT_TRUE(line.ok() && line->has_value());
        if (!line.ok() || !line->has_value())
            co_return;
        int grandchild = std::stoi(**line);
        EXPECT_TRUE(child->kill().ok());
        auto rest = co_await out->read_to_end();
        EXPECT_TRUE(rest.ok());
        auto status = co_await child->wait();
        EXPECT_TRUE(status.ok());
        if (status.ok()) {
            EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
        }
        // The grandchild is dead (gone, or a zombie of whoever adopted it).
        for (int i = 0;
             i < 2000 && process_state(grandchild) != "Z" && !process_state(grandchild).empty();
             ++i) {
            co_await rt::sleep(5ms);
        }
        auto state = process_state(grandchild);
        EXPECT_TRUE(state.empty() || state == "Z") << state;
        EXPECT_TRUE(child->kill().ok());  // after the reap: nothing to do, no error
    });
}

// A kill without a process group reaches the child; a wait races against nothing and ends.
TEST(Child, KillHangingChild) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::spawn(ex, command("/bin/sleep", "1000"));
        EXPECT_TRUE(child.ok());
        if (!child.ok())
            co_return;
        EXPECT_FALSE(child->try_wait().has_value());
        EXPECT_FALSE(co_await rt::with_timeout(
            [&]() -> asio::awaitable<void> { (void)co_await child->wait(); }(), 10ms));
        EXPECT_TRUE(child->kill().ok());
        auto status = co_await child->wait();
        EXPECT_TRUE(status.ok() && status->signal() == SIGKILL);
        auto again = co_await child->wait();
        EXPECT_TRUE(again.ok() && *again == *status);
    });
}

// Output is read by line ("\n" or "\r\n" removed, a last unterminated line kept) and by chunk.
TEST(Child, ReadByLineAndByChunk) {
    const std::vector<std::string> expected_lines{"a", "b", "", "last"};
    run_async([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::spawn(ex, sh("printf 'a\\r\\nb\\n\\nlast'; printf 'chunky' >&2"));
        EXPECT_TRUE(child.ok());
        if (!child.ok())
            co_return;
        auto out = child->take_stdout();
        std::vector<std::string> lines;
        for (;;) {
            auto line = co_await out->read_line();
            EXPECT_TRUE(line.ok());
            if (!line.ok() || !line->has_value())
                break;
            lines.push_back(**line);
        }
        EXPECT_EQ(lines, expected_lines);

        auto err = child->take_stderr();
        std::string got;
        char buf[4];
        for (;;) {
            auto n = co_await err->read_some(buf);
            EXPECT_TRUE(n.ok());
            if (!n.ok() || *n == 0)
                break;
            EXPECT_LE(*n, sizeof buf);
            got.append(buf, *n);
        }
        EXPECT_EQ(got, "chunky");
        EXPECT_TRUE((co_await child->wait()).ok());
    });
}

// No descriptor of the node reaches the child beyond its three standard streams, not even one
// opened without close-on-exec.
TEST(Child, NoDescriptorLeaks) {
    int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(::dup2(leaky, 77), 77);
    node::test::FakeEngine engine(R"([{"when": [], "do": [{"list_fds": "stdout"}]}])");
    run_async([&]() -> asio::awaitable<void> {
        Command cmd = command(node::test::fake_engine_path(), "probe");
        cmd.env = engine.env();
        cmd.stdin_mode = Stdio::pipe;  // the node's pipe ends of the child are open right now
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::spawn(ex, cmd);
        EXPECT_TRUE(child.ok());
        if (!child.ok())
            co_return;
        auto out = co_await collect(*child);
        EXPECT_TRUE(out.ok());
        if (out.ok()) {
            EXPECT_EQ(out->out, "0\n1\n2\n");
        }
    });
    ::close(77);
    ::close(leaky);
}

// A child gets SIGPIPE back at its default and no blocked signals, although the node ignores it.
TEST(Child, SignalsRestoredInChild) {
    ignore_sigpipe();
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    run_async([]() -> asio::awaitable<void> {
        auto out = co_await run_collect(command("/bin/cat", "/proc/self/status"));
        EXPECT_TRUE(out.ok());
        if (!out.ok())
            co_return;
        std::istringstream lines(out->out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("SigIgn:", 0) == 0) {
                unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
                EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << line;
            }
            if (line.rfind("SigBlk:", 0) == 0) {
                EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16), 0u);
            }
        }
    });
}

// A dropped handle does not kill the child: it runs on and is reaped in the background.
TEST(Child, DroppedHandleLetsChildLiveAndReapsIt) {
    TempFolder dir;
    auto go = dir.path() / "go";
    auto done = dir.path() / "done";
    run_async([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        int pid = 0;
        {
            auto child =
                Child::spawn(ex, sh("while [ ! -e \"$1\" ]; do sleep 0.01; done; echo ran > \"$2\"",
                                    go.string(), done.string()));
            EXPECT_TRUE(child.ok());
            if (!child.ok())
                co_return;
            pid = child->pid();
        }
        auto state = process_state(pid);
        EXPECT_TRUE(!state.empty() && state != "Z") << state;
        std::ofstream(go) << "";
        EXPECT_TRUE(co_await gone(pid));
        EXPECT_TRUE(fs::exists(done));
    });
}

// A collected run abandoned on a time limit stops waiting at once; the child is not killed, lives
// on and is reaped when it ends.
TEST(Child, AbandonedCollectedRunLivesOn) {
    TempFolder dir;
    auto go = dir.path() / "go";
    auto pid_file = dir.path() / "pid";
    run_async([&]() -> asio::awaitable<void> {
        auto cmd = sh("echo $$ > \"$2\"; echo partial; while [ ! -e \"$1\" ]; do sleep 0.01; done",
                      go.string(), pid_file.string());
        auto outcome = co_await rt::with_timeout(run_collect(cmd), 50ms);
        EXPECT_FALSE(outcome.has_value());
        int pid = 0;
        for (int i = 0; i < 2000 && pid <= 0; ++i) {
            std::ifstream(pid_file) >> pid;
            if (pid <= 0)
                co_await rt::sleep(5ms);
        }
        EXPECT_GT(pid, 0);
        if (pid <= 0)
            co_return;
        auto state = process_state(pid);
        EXPECT_TRUE(!state.empty() && state != "Z") << state;
        std::ofstream(go) << "";
        EXPECT_TRUE(co_await gone(pid));
    });
}

// A handle marked kill-on-drop kills the child when it goes away before the child ended.
TEST(Child, KillOnDrop) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Command cmd = command("/bin/sleep", "1000");
        cmd.kill_on_drop = true;
        int pid = 0;
        {
            auto child = Child::spawn(ex, cmd);
            EXPECT_TRUE(child.ok());
            if (!child.ok())
                co_return;
            pid = child->pid();
        }
        EXPECT_TRUE(co_await gone(pid));
    });
}

}  // namespace
}  // namespace node::proc
