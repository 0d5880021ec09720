// The desktop application from the outside: the time from starting the executable to the first
// frame of its window and to the hello on a fake relay (a launch at login that starts the node),
// and the resident memory of the running application, idle and connected.
// Needs a display and a session bus; run it as an ordinary user, for example:
//   xvfb-run -a dbus-run-session -- build/ci/bench/desktop_bench

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include "fakes/fake_relay.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool window_viewable(::Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(display, False);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (std::string(name) == "quor.vane node") {
                XWindowAttributes attributes{};
                found = XGetWindowAttributes(display, children[i], &attributes) &&
                        attributes.map_state == IsViewable;
            }
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// VmRSS of a process in KiB; 0 when it cannot be read.
double resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6);
    }
    return 0;
}

pid_t launch(const fs::path& config_home, bool background = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME="))
            env.emplace_back(*e);
    }
    env.push_back("XDG_CONFIG_HOME=" + config_home.string());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = NODE_EXECUTABLE;
    std::string flag = "--background";
    char* argv[] = {exe.data(), background ? flag.data() : nullptr, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

void end(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("needs a display (run under xvfb-run dbus-run-session)");
        return;
    }
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("desktop-bench-" + std::to_string(rd()));
    double rss_total = 0;
    int samples = 0;
    for (auto _ : state) {
        const fs::path config = root / std::to_string(samples);
        fs::create_directories(config);
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = launch(config);
        if (pid < 0) {
            state.SkipWithError("the executable could not be started");
            break;
        }
        const auto deadline = started + 30s;
        bool shown = false;
        while (!(shown = window_viewable(display)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        if (!shown) {
            end(pid);
            state.SkipWithError("the window did not show within 30 s");
            break;
        }
        // Once the page has settled, the idle footprint.
        std::this_thread::sleep_for(500ms);
        rss_total += resident_kib(pid);
        ++samples;
        end(pid);
        // The session bus name and the window are gone before the next launch.
        while (window_viewable(display))
            std::this_thread::sleep_for(5ms);
    }
    if (samples > 0)
        state.counters["rss_idle_MiB"] = rss_total / samples / 1024.0;
    std::error_code ignored;
    fs::remove_all(root, ignored);
    XCloseDisplay(display);
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A fake relay on its own thread; its state is read on that thread.
class RelayThread {
public:
    RelayThread()
        : work_(boost::asio::make_work_guard(ioc_)),
          relay_(ioc_),
          thread_([this] { ioc_.run(); }) {}
    ~RelayThread() {
        boost::asio::post(ioc_, [this] { relay_.stop(); });
        work_.reset();
        ioc_.stop();
        thread_.join();
    }
    std::string url() { return relay_.url("/agent"); }
    std::size_t received() {
        std::promise<std::size_t> count;
        boost::asio::post(ioc_, [&] { count.set_value(relay_.received().size()); });
        return count.get_future().get();
    }

private:
    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    node::fakes::FakeRelay relay_;
    std::thread thread_;
};

void BM_StartupToRelayHello(benchmark::State& state) {
    RelayThread relay;
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("desktop-bench-" + std::to_string(rd()));
    double rss_total = 0;
    int samples = 0;
    std::size_t seen = 0;
    for (auto _ : state) {
        const fs::path config = root / std::to_string(samples);
        fs::create_directories(config / "com.quor.vane.node");
        std::ofstream(config / "com.quor.vane.node" / "auth.json")
            << R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":null,)"
               R"("obtained_at_epoch_seconds":null})";
        std::ofstream(config / "com.quor.vane.node" / "node-config.json")
            << R"({"schema":"quor.vane.node.config.v1","relayUrl":")" << relay.url()
            << R"(","vistrelUrl":"http://127.0.0.1:9","launchAtLogin":true,"resumeVistrelProjects":true})";
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = launch(config, /*background=*/true);
        if (pid < 0) {
            state.SkipWithError("the executable could not be started");
            break;
        }
        const auto deadline = started + 30s;
        bool hello = false;
        while (!(hello = relay.received() > seen) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        if (!hello) {
            end(pid);
            state.SkipWithError("no hello reached the relay within 30 s");
            break;
        }
        // Connected and settled: the footprint of a running node.
        std::this_thread::sleep_for(500ms);
        rss_total += resident_kib(pid);
        ++samples;
        end(pid);
        seen = relay.received();
        // The session bus name is released before the next launch.
        std::this_thread::sleep_for(200ms);
    }
    if (samples > 0)
        state.counters["rss_connected_MiB"] = rss_total / samples / 1024.0;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_StartupToRelayHello)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
