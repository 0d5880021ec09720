#include "agent/node_config.hpp"
#include "agent/relay_app.hpp"
#include "agent/session.hpp"
#include "asr_stream/live_asr_sessions.hpp"
#include "hardware/system_info.hpp"
#include "hardware/telemetry.hpp"
#include "shell/detail/services.hpp"
#include "shell/detail/shell.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel/options.hpp"
#include "vistrel/pairing.hpp"
#include "vistrel_supervisor/supervisor.hpp"

namespace node::shell {

namespace {

// The relay side's view of the application: the shell's application handle (folders, events,
// pool and waits) with its sign-in service and engine, and the machine probes behind the hello and
// the heartbeat.
agent::App relay_app(const Shell& shell) {
    agent::RelayOptions relay = agent::RelayOptions::from_process();
    relay.account_service = account_service(shell);
    relay.plugin_options.timings = shell.timings;
    relay.engine_env = shell.engine_env;
    relay.probes.system_info = [] { return hardware::collect_system_info(); };
    relay.probes.telemetry = [] { return hardware::collect_telemetry(); };
    relay.live_sessions =
        asr_stream::live_registry_factory(asr_stream::live_options(shell, relay.engine_env));
    return std::make_shared<const agent::RelayApp>(agent::RelayApp{shell, std::move(relay)});
}

}  // namespace

NodeServices default_services(const Shell& shell) {
    NodeServices services;
    const vistrel::VistrelOptions options =
        vistrel_supervisor::companion_options(shell, account_service(shell));
    const config::AppDirs dirs = shell.dirs;

    services.refresh_credential_inventory = [dirs] {
        return vistrel::refresh_credential_inventory(dirs);
    };
    services.vistrel_projects = [options](std::string base_url) {
        return vistrel::vistrel_projects(options, std::move(base_url));
    };
    services.vistrel_pairings = [options](std::string base_url) {
        return vistrel::vistrel_pairings(options, std::move(base_url));
    };
    services.pair_vistrel_project = [options](PairArguments args) {
        return vistrel::pair_vistrel_project(
            options,
            vistrel::PairProjectArgs{std::move(args.baseUrl), std::move(args.projectId),
                                     std::move(args.projectTitle), std::move(args.deviceName),
                                     std::move(args.capabilities)});
    };
    services.set_vistrel_pairing_status = [options](std::string pairing_id, std::string status) {
        return vistrel::set_vistrel_pairing_status(options, std::move(pairing_id),
                                                   std::move(status));
    };
    services.unpair_vistrel_project = [options](std::string pairing_id) {
        return vistrel::unpair_vistrel_project(options, std::move(pairing_id));
    };
    services.refresh_vistrel_activity = [options](std::string base_url) {
        return vistrel::refresh_vistrel_activity(options, std::move(base_url));
    };
    const agent::App app = relay_app(shell);
    services.run_agent = [app](RunConfig run, work_gate::DeviceWorkGate gate, StopSignal stop) {
        return agent::run_agent(
            app,
            agent::NodeConfig{std::move(run.relay_url), std::move(run.token_path),
                              std::move(run.device_name), std::move(run.device_id),
                              std::move(run.models)},
            std::move(gate), std::move(stop));
    };
    const vistrel_supervisor::VistrelSupervisorState supervisor = shell.state->supervisor;
    const quorvane::EngineEnvironment engine_env = shell.engine_env;
    services.run_supervisor = [app, options, engine_env, supervisor](work_gate::DeviceWorkGate gate,
                                                                     StopSignal stop) {
        return vistrel_supervisor::run_supervisor(app, options, engine_env, supervisor,
                                                  std::move(gate), std::move(stop));
    };
    services.vistrel_diagnostics = [supervisor] { return supervisor.diagnostics(); };
    services.restart_vistrel_executor = [supervisor] { supervisor.request_restart(); };
    return services;
}

}  // namespace node::shell
