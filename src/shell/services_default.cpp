#include "shell/services.hpp"
#include "shell/shell.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel/options.hpp"
#include "vistrel/pairing.hpp"

namespace node::shell {

namespace {

vistrel::VistrelOptions vistrel_options(const Shell& shell) {
    vistrel::VistrelOptions options;
    options.dirs = shell.dirs;
    options.timings = shell.timings;
    options.account = shell.account;
    options.clock = shell.clock;
    options.pool = shell.pool;
    options.variable = vistrel::VistrelOptions::process_environment();
    return options;
}

}  // namespace

NodeServices default_services(const Shell& shell) {
    NodeServices services;
    const vistrel::VistrelOptions options = vistrel_options(shell);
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
    // The relay session loop and the Vistrel supervisor are wired in as they become part of the
    // node; until then a run waits for its stop signal, and the supervisor's diagnostics are empty.
    return services;
}

}  // namespace node::shell
