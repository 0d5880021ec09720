// Runs the relay side of one node run without a window: the session loop against a relay URL, with
// the saved sign-in of a configuration folder, every console event printed to standard output as
// one line ("name payload"). SIGINT or SIGTERM stops the run as node stop does; the program exits
// once the loop has ended and its final "stopped" status is printed.
//
//     relay_driver --relay-url wss://relay.example/agent --config-dir ~/.config/com.quor.vane.node
//                  [--device-name NAME] [--device-id ID] [--model ID]... [--ca-file PEM]
//                  [--heartbeat-ms N] [--reconnect-ms N]
//
// Exit status: 0 after a stop, 3 when the run ended by itself (the sign-in was lost), 2 for bad
// arguments.

#include "agent/session.hpp"
#include "config/device_id.hpp"
#include "rt/runtime.hpp"
#include "rt/watch.hpp"
#include "run_context/app_handle.hpp"
#include "work_gate/device_work_gate.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace node;

class PrintingSink : public core::EventSink {
public:
    void emit(std::string_view name, std::string json_text) override {
        std::lock_guard lock(mutex_);
        std::cout << name << ' ' << json_text << std::endl;
    }

private:
    std::mutex mutex_;
};

struct Options {
    std::string relay_url;
    std::filesystem::path config_dir;
    std::string device_name = "relay driver";
    std::optional<std::string> device_id;
    std::vector<std::string> models;
    std::optional<std::filesystem::path> ca_file;
    std::optional<long> heartbeat_ms;
    std::optional<long> reconnect_ms;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        std::string value = argv[++i];
        try {
            if (arg == "--relay-url") {
                o.relay_url = value;
            } else if (arg == "--config-dir") {
                o.config_dir = value;
            } else if (arg == "--device-name") {
                o.device_name = value;
            } else if (arg == "--device-id") {
                o.device_id = value;
            } else if (arg == "--model") {
                o.models.push_back(value);
            } else if (arg == "--ca-file") {
                o.ca_file = value;
            } else if (arg == "--heartbeat-ms") {
                o.heartbeat_ms = std::stol(value);
            } else if (arg == "--reconnect-ms") {
                o.reconnect_ms = std::stol(value);
            } else {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (o.relay_url.empty() || o.config_dir.empty())
        return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: relay_driver --relay-url URL --config-dir DIR [--device-name NAME] "
                     "[--device-id ID] [--model ID]... [--ca-file PEM] [--heartbeat-ms N] "
                     "[--reconnect-ms N]\n";
        return 2;
    }

    rt::Runtime runtime;
    auto app =
        std::make_shared<agent::RelayApp>(agent::RelayApp{{}, agent::RelayOptions::from_process()});
    app->events = std::make_shared<PrintingSink>();
    app->dirs = config::AppDirs::at(options->config_dir);
    app->pool = &runtime.blocking_pool();
    if (options->ca_file) {
        std::ifstream in(*options->ca_file, std::ios::binary);
        app->extra_ca_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (options->heartbeat_ms)
        app->timings.heartbeat_period = std::chrono::milliseconds(*options->heartbeat_ms);
    if (options->reconnect_ms)
        app->timings.relay_reconnect = std::chrono::milliseconds(*options->reconnect_ms);

    agent::NodeConfig config;
    config.relay_url = options->relay_url;
    config.token_path = options->config_dir / "auth.json";
    config.device_name = options->device_name;
    config.device_id = options->device_id.value_or(config::load_or_create_device_id(app->dirs));
    config.models = options->models;

    work_gate::DeviceWorkGate gate;
    auto stop = std::make_shared<rt::WatchSender<bool>>(false);
    std::promise<bool> ended;  // true when the run was stopped
    auto stopped = std::make_shared<bool>(false);

    runtime.post([&] {
        auto signals = std::make_shared<asio::signal_set>(runtime.context(), SIGINT, SIGTERM);
        signals->async_wait([signals, stop, stopped](const boost::system::error_code& ec, int) {
            if (ec)
                return;
            *stopped = true;
            stop->set(true);
        });
        asio::co_spawn(runtime.context(), agent::run_agent(app, config, gate, stop->subscribe()),
                       [&, signals, stopped](std::exception_ptr failure) {
                           signals->cancel();
                           if (failure)
                               std::cerr << "relay driver: the run failed\n";
                           ended.set_value(*stopped);
                       });
    });
    bool was_stopped = ended.get_future().get();
    runtime.stop();
    return was_stopped ? 0 : 3;
}
