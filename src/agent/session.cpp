#include "agent/session.hpp"

#include "agent/connection.hpp"
#include "config/device_id.hpp"
#include "core/text.hpp"
#include "deviceauth/token_set.hpp"
#include "rt/runtime.hpp"
#include "rt/select.hpp"
#include "rt/time.hpp"

#include <exception>

namespace node::agent {

namespace {

namespace json = core::json;

constexpr std::string_view auth_required_prefix = "auth_required:";

void status(const run_context::AppHandle& app, bool running, std::string message) {
    emit(app, "node:status",
         json::Object{{"connected", false}, {"message", std::move(message)}, {"running", running}});
}

// One connection; an exception that leaves it ends it like a failure, with the exception's text,
// so that it is logged and followed by the wait and a new attempt like any other.
boost::asio::awaitable<core::Status> serve_once(const App& app, const NodeConfig& config,
                                                const std::string& device_id,
                                                const work_gate::DeviceWorkGate& gate,
                                                const run_context::StopSignal& stop) {
    std::exception_ptr failure;
    try {
        co_return co_await connect_and_serve(app, config, device_id, gate, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (rt::is_cancellation(failure))
        std::rethrow_exception(failure);
    co_return core::Error(rt::describe_exception(failure));
}

}  // namespace

std::string effective_device_id(std::string_view device_id, std::string_view host_name) {
    if (!core::trim(device_id).empty())
        return std::string(device_id);
    return "node-" + std::string(host_name);
}

boost::asio::awaitable<void> run_agent(App app, NodeConfig config, work_gate::DeviceWorkGate gate,
                                       run_context::StopSignal stop) {
    const std::string device_id =
        effective_device_id(config.device_id, config::machine_host_name());
    while (!stop.get()) {
        status(*app, true, "connecting");
        core::Status ended = co_await serve_once(app, config, device_id, gate, stop);
        if (!ended.ok()) {
            const std::string& text = ended.error().message();
            std::string_view rest;
            if (text.starts_with(auth_required_prefix)) {
                rest = core::trim(std::string_view(text).substr(auth_required_prefix.size()));
            }
            if (!rest.empty()) {
                // The saved sign-in is lost: this run's relay side ends for good.
                deviceauth::clear(config.token_path);
                emit(*app, "node:status",
                     json::Object{{"authRequired", true},
                                  {"connected", false},
                                  {"message", std::string(rest)},
                                  {"running", false}});
                emit(*app, "node:log",
                     json::Object{{"level", "error"}, {"message", std::string(rest)}});
                break;
            }
            emit(*app, "node:log",
                 json::Object{{"level", "error"}, {"message", "connection ended: " + text}});
        }
        if (stop.get())
            break;
        status(*app, true, "reconnecting in 3s");
        co_await rt::wait_any(rt::sleep(app->timings.relay_reconnect), stop.unseen());
        // A change of the stop signal ends the wait early; its value decides above.
        (void)stop.get_and_mark_seen();
    }
    status(*app, false, "stopped");
}

}  // namespace node::agent
