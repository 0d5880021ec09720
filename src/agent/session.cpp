#include "agent/session.hpp"

#include "agent/connection.hpp"
#include "config/device_id.hpp"
#include "core/text.hpp"
#include "deviceauth/fresh_token.hpp"
#include "deviceauth/token_set.hpp"
#include "rt/runtime.hpp"
#include "rt/select.hpp"
#include "rt/time.hpp"

#include <exception>

namespace node::agent {

namespace {

namespace json = core::json;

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
    // Trimming serves the test only: "  " with host "desk" gives "node-desk", while " a " comes
    // back with its spaces.
    if (!core::trim(device_id).empty())
        return std::string(device_id);
    return "node-" + std::string(host_name);
}

std::optional<std::string> lost_sign_in_message(const core::Error& ended) {
    if (ended.kind() != deviceauth::Errc::auth_required)
        return std::nullopt;
    return deviceauth::user_auth_error(ended.message());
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
            if (auto rest = lost_sign_in_message(ended.error())) {
                // The saved sign-in is lost: this run's relay side ends for good.
                deviceauth::clear(config.token_path);
                emit(*app, "node:status",
                     json::Object{{"authRequired", true},
                                  {"connected", false},
                                  {"message", *rest},
                                  {"running", false}});
                emit(*app, "node:log", json::Object{{"level", "error"}, {"message", *rest}});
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
