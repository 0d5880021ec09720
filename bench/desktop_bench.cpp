// The desktop application from the outside: the time from starting the executable to the first
// frame of its window and to the hello on a fake relay (a launch at login that starts the node),
// the resident memory of the running application and of the web view's helper processes, idle
// and connected, and the processor time a connected node spends with its window hidden.
// Needs a display and a session bus; run it as an ordinary user, for example:
//   xvfb-run -a dbus-run-session -- build/ci/bench/desktop_bench

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include "fakes/fake_relay.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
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

// Other clients' windows (among them the web view's short-lived ones) may be gone between the
// tree query and the reads of their properties. Xlib's default handler ends the program on such an
// error; here the window is just skipped, since each read reports its own failure.
int ignore_x_error(::Display*, XErrorEvent*) {
    return 0;
}

::Display* open_display() {
    ::Display* display = XOpenDisplay(nullptr);
    if (display != nullptr)
        XSetErrorHandler(ignore_x_error);
    return display;
}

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
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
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

// The processes started below `pid`, at any depth: the web view's helpers (its web and network
// processes, with the sandbox launcher between) and anything they started.
std::vector<pid_t> descendants(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t child = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), child).ec != std::errc{})
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (command) state ppid ...": the command may hold blanks and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent)
            children.emplace(parent, child);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> open = {pid};
    while (!open.empty()) {
        const pid_t p = open.back();
        open.pop_back();
        for (auto [it, last] = children.equal_range(p); it != last; ++it) {
            found.push_back(it->second);
            open.push_back(it->second);
        }
    }
    return found;
}

double helpers_resident_kib(pid_t pid) {
    double total = 0;
    for (const pid_t helper : descendants(pid))
        total += resident_kib(helper);
    return total;
}

// Processor time and times scheduled of each thread of a process tree, by thread id, from
// /proc/<pid>/task/<tid>/schedstat (nanoseconds on a processor, waiting, slices run).
struct ThreadTimes {
    std::uint64_t cpu_ns = 0;
    std::uint64_t slices = 0;
};
using TreeTimes = std::map<pid_t, ThreadTimes>;

void add_threads(pid_t pid, TreeTimes& into) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string name = task.path().filename().string();
        pid_t tid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc{})
            continue;
        std::ifstream in(task.path() / "schedstat");
        ThreadTimes t;
        std::uint64_t waited = 0;
        if (in >> t.cpu_ns >> waited >> t.slices)
            into[tid] = t;
    }
}

// The processor time of the children that a process has reaped (and of what they had reaped), in
// nanoseconds, from the cutime and cstime of /proc/<pid>/stat: short-lived probes such as the
// GPU query at each heartbeat, which no sample of live threads ever sees. 0 when unreadable.
std::uint64_t reaped_children_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // The fields after the command, from the state (field 3) on; cutime and cstime are 16 and 17.
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    std::uint64_t ticks = 0;
    for (int i = 3; i <= 17 && rest >> field; ++i) {
        if (i >= 16)
            ticks += std::strtoull(field.c_str(), nullptr, 10);
    }
    return ticks * (1000000000ull / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
}

struct TreeSample {
    TreeTimes main;
    TreeTimes helpers;
    // Reaped children's time, by the process that reaped them (the application or a helper).
    std::map<pid_t, std::uint64_t> reaped_ns;
};

TreeSample sample_tree(pid_t pid) {
    TreeSample s;
    add_threads(pid, s.main);
    s.reaped_ns[pid] = reaped_children_ns(pid);
    for (const pid_t helper : descendants(pid)) {
        add_threads(helper, s.helpers);
        s.reaped_ns[helper] = reaped_children_ns(helper);
    }
    return s;
}

// The reaped children's time between two samples; a process that began in between counts whole.
std::uint64_t reaped_between(const TreeSample& before, const TreeSample& after) {
    std::uint64_t sum = 0;
    for (const auto& [pid, ns] : after.reaped_ns) {
        const auto was = before.reaped_ns.find(pid);
        const bool same = was != before.reaped_ns.end() && was->second <= ns;
        sum += same ? ns - was->second : ns;
    }
    return sum;
}

// What the threads used between two samples; a thread that began in between counts whole, one
// that ended in between is missing (its last moments are lost, a small undercount).
ThreadTimes used(const TreeTimes& before, const TreeTimes& after) {
    ThreadTimes sum;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        const bool same = was != before.end() && was->second.cpu_ns <= t.cpu_ns;
        sum.cpu_ns += same ? t.cpu_ns - was->second.cpu_ns : t.cpu_ns;
        sum.slices += same ? t.slices - was->second.slices : t.slices;
    }
    return sum;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
    ::Display* display = open_display();
    if (display == nullptr) {
        state.SkipWithError("needs a display (run under xvfb-run dbus-run-session)");
        return;
    }
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("desktop-bench-" + std::to_string(rd()));
    double rss_total = 0;
    double helpers_total = 0;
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
        helpers_total += helpers_resident_kib(pid);
        ++samples;
        end(pid);
        // The session bus name and the window are gone before the next launch.
        while (window_viewable(display))
            std::this_thread::sleep_for(5ms);
    }
    if (samples > 0) {
        state.counters["rss_idle_MiB"] = rss_total / samples / 1024.0;
        state.counters["rss_idle_helpers_MiB"] = helpers_total / samples / 1024.0;
    }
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

// A saved sign-in and preferences that start the node at login against `relay_url`; the companion
// service is an address on loopback where nothing answers.
void prepare_login_start(const fs::path& config, const std::string& relay_url) {
    fs::create_directories(config / "com.quor.vane.node");
    std::ofstream(config / "com.quor.vane.node" / "auth.json")
        << R"({"access_token":"a","refresh_token":"r","token_type":null,"expires_in":null,)"
           R"("obtained_at_epoch_seconds":null})";
    std::ofstream(config / "com.quor.vane.node" / "node-config.json")
        << R"({"schema":"quor.vane.node.config.v1","relayUrl":")" << relay_url
        << R"(","vistrelUrl":"http://127.0.0.1:9","launchAtLogin":true,"resumeVistrelProjects":true})";
}

void BM_StartupToRelayHello(benchmark::State& state) {
    RelayThread relay;
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("desktop-bench-" + std::to_string(rd()));
    double rss_total = 0;
    double helpers_total = 0;
    int samples = 0;
    std::size_t seen = 0;
    for (auto _ : state) {
        const fs::path config = root / std::to_string(samples);
        prepare_login_start(config, relay.url());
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
        helpers_total += helpers_resident_kib(pid);
        ++samples;
        end(pid);
        seen = relay.received();
        // The session bus name is released before the next launch.
        std::this_thread::sleep_for(200ms);
    }
    if (samples > 0) {
        state.counters["rss_connected_MiB"] = rss_total / samples / 1024.0;
        state.counters["rss_connected_helpers_MiB"] = helpers_total / samples / 1024.0;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_StartupToRelayHello)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A launch at login that connects to the relay and stays hidden: once it has settled, the
// processor time the whole tree (the application, the web view's helpers and the children they
// started and reaped meanwhile) uses per minute while nothing happens but heartbeats and the
// companion supervisor's passes, and how often its threads are scheduled. Each iteration watches
// one launch for `watch`; the figures are the medians.
void BM_HiddenIdleCpu(benchmark::State& state) {
    ::Display* display = open_display();
    if (display == nullptr) {
        state.SkipWithError("needs a display (run under xvfb-run dbus-run-session)");
        return;
    }
    constexpr auto settle = 5s;  // the page's own start-up calls are over
    constexpr auto watch = 30s;  // six supervisor passes
    RelayThread relay;
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("desktop-bench-" + std::to_string(rd()));
    std::vector<double> total_ms, main_ms, helpers_ms, children_ms, wakeups;
    std::size_t seen = 0;
    int launches = 0;
    for (auto _ : state) {
        const fs::path config = root / std::to_string(launches++);
        prepare_login_start(config, relay.url());
        const pid_t pid = launch(config, /*background=*/true);
        if (pid < 0) {
            state.SkipWithError("the executable could not be started");
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool hello = false;
        while (!(hello = relay.received() > seen) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (!hello) {
            end(pid);
            state.SkipWithError("no hello reached the relay within 30 s");
            break;
        }
        std::this_thread::sleep_for(settle);
        if (window_viewable(display)) {
            end(pid);
            state.SkipWithError("the window of a launch at login is shown");
            break;
        }
        const TreeSample before = sample_tree(pid);
        const auto from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(watch);
        const TreeSample after = sample_tree(pid);
        const double minutes =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count() / 60;
        state.SetIterationTime(minutes * 60);
        const ThreadTimes main = used(before.main, after.main);
        const ThreadTimes helpers = used(before.helpers, after.helpers);
        const std::uint64_t children = reaped_between(before, after);
        main_ms.push_back(main.cpu_ns / 1e6 / minutes);
        helpers_ms.push_back(helpers.cpu_ns / 1e6 / minutes);
        children_ms.push_back(children / 1e6 / minutes);
        total_ms.push_back((main.cpu_ns + helpers.cpu_ns + children) / 1e6 / minutes);
        wakeups.push_back((main.slices + helpers.slices) / minutes);
        end(pid);
        seen = relay.received();
        // The session bus name is released before the next launch.
        std::this_thread::sleep_for(200ms);
    }
    if (!total_ms.empty()) {
        state.counters["hidden_idle_cpu_ms_per_min"] = median(total_ms);
        state.counters["hidden_idle_main_cpu_ms_per_min"] = median(main_ms);
        state.counters["hidden_idle_helpers_cpu_ms_per_min"] = median(helpers_ms);
        state.counters["hidden_idle_children_cpu_ms_per_min"] = median(children_ms);
        state.counters["hidden_idle_wakeups_per_min"] = median(wakeups);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    XCloseDisplay(display);
}
BENCHMARK(BM_HiddenIdleCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
