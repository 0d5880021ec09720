#include "shell/detail/commands.hpp"

#include "config/preferences.hpp"
#include "deviceauth/device_flow.hpp"
#include "deviceauth/token_set.hpp"
#include "quorvane/discovery.hpp"
#include "rt/runtime.hpp"
#include "shell/detail/arguments.hpp"
#include "shell/detail/node_control.hpp"

#include <array>
#include <functional>

namespace node::shell {

namespace json = core::json;

namespace {

using ShellPtr = std::shared_ptr<const Shell>;
// Reads the arguments and then runs (or spawns) the body; an argument error comes back before
// anything has run, and the caller answers it.
using Runner = core::Status (*)(const ShellPtr&, const Arguments&, const ui::Reply&);

// The result is already JSON text and is passed on unchanged; on failure only the error's message
// reaches the console.
void answer(const ui::Reply& reply, const core::Result<std::string>& result) {
    if (result) {
        reply.ok(*result);
    } else {
        reply.fail(result.error().message());
    }
}

// Runs a body as a task on the runtime and replies with what it gives.
void spawn_body(const ShellPtr& shell, std::string_view name, Body body, const ui::Reply& reply) {
    // The lambda captures nothing and takes body and reply as parameters, because coroutine
    // parameters live in the coroutine's frame while captures would die with this temporary
    // lambda.
    rt::spawn(
        shell->executor,
        [](Body body, ui::Reply reply) -> boost::asio::awaitable<void> {
            answer(reply, co_await std::move(body));
        }(std::move(body), reply),
        std::string(name));
}

// Stands in for a service the shell did not supply, so the refusal travels the same path as a real
// body's failure. `what` is taken by value because the coroutine may run after the caller's text
// is gone.
Body unavailable(std::string what) {
    co_return core::Error(what + " is not available in this build");
}

// ---- sign-in ------------------------------------------------------------------------------------

core::Status auth_status(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    // Starts as signed out, and a missing path or a failed load leaves it so; this command never
    // replies with an error.
    AuthStatus status;
    if (auto path = config::auth_path(shell->dirs)) {
        if (auto saved = deviceauth::load(*path)) {
            // Asking for the status can change the disk: a saved sign-in that can no longer be
            // used is cleared, and the reply then says signed out.
            if (deviceauth::requires_sign_in(*saved, shell->clock->epoch_seconds())) {
                deviceauth::clear(*path);
            } else {
                status.signed_in = true;
            }
        }
    }
    reply.ok(json::to_text(status));
    return {};
}

core::Status device_auth_start(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    spawn_body(shell, "device_auth_start", deviceauth::device_auth_start(account_service(*shell)),
               reply);
    return {};
}

core::Status device_auth_poll(const ShellPtr& shell, const Arguments& args,
                              const ui::Reply& reply) {
    NODE_TRY(std::string device_code, args.text("deviceCode"));
    NODE_TRY(std::uint64_t interval, args.unsigned_number("interval"));
    NODE_TRY(std::uint64_t expires_in, args.unsigned_number("expiresIn"));
    spawn_body(shell, "device_auth_poll",
               deviceauth::device_auth_poll(shell->dirs, std::move(device_code), interval,
                                            expires_in, account_service(*shell), *shell->clock),
               reply);
    return {};
}

core::Status sign_out(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    auto path = config::auth_path(shell->dirs);
    // Answers the failure itself and returns success; a returned error would make the handler
    // reply a second time.
    if (!path) {
        reply.fail(path.error().message());
        return {};
    }
    deviceauth::clear(*path);
    reply.ok("null");
    return {};
}

// ---- node ---------------------------------------------------------------------------------------

core::Status start_node_command(const ShellPtr& shell, const Arguments& args,
                                const ui::Reply& reply) {
    // All three are read before the task starts. An absent or null `relayUrl` reaches `start_node`
    // as an empty optional.
    NODE_TRY(std::string device_name, args.text("deviceName"));
    NODE_TRY(std::vector<std::string> models, args.text_list("models"));
    NODE_TRY(std::optional<std::string> relay_url, args.optional_text("relayUrl"));
    // The task holds its own shared pointer to the shell, which keeps the shell alive until the
    // start has finished. Note that the url comes first here, although it is read last.
    rt::spawn(
        shell->executor,
        [](ShellPtr shell, std::optional<std::string> url, std::string name,
           std::vector<std::string> models, ui::Reply reply) -> boost::asio::awaitable<void> {
            // The console hears back only when `start_node` has finished, with null for success or
            // the error's message.
            const core::Status started =
                co_await start_node(shell, std::move(url), std::move(name), std::move(models));
            if (started) {
                reply.ok("null");
            } else {
                reply.fail(started.error().message());
            }
        }(shell, std::move(relay_url), std::move(device_name), std::move(models), reply),
        "start_node");
    return {};
}

core::Status stop_node_command(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    rt::spawn(
        shell->executor,
        [](ShellPtr shell, ui::Reply reply) -> boost::asio::awaitable<void> {
            // The reply waits for the stop to complete; there is no failure to report, so it is
            // null.
            co_await stop_node(shell);
            reply.ok("null");
        }(shell, reply),
        "stop_node");
    return {};
}

core::Status drain_node_command(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    // A plain call rather than a coroutine, so the reply goes out within the same handler call.
    drain_node(*shell);
    reply.ok("null");
    return {};
}

core::Status resume_node_command(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    resume_node(*shell);
    reply.ok("null");
    return {};
}

core::Status node_running(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    // Replies are JSON text, so the flag is written as a bare JSON literal.
    reply.ok(shell->state->node.running() ? "true" : "false");
    return {};
}

core::Status discover_models(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    // The engine environment is handed over as the coroutine's own parameter, so the search does
    // not depend on the shell's copy. The found models are rendered inside the task too.
    spawn_body(
        shell, "discover_models",
        [](quorvane::EngineEnvironment env) -> Body {
            co_return json::to_text(co_await quorvane::discover_models(std::move(env)));
        }(shell->engine_env),
        reply);
    return {};
}

// ---- preferences --------------------------------------------------------------------------------

core::Status load_node_config(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    reply.ok(config::preferences_reply_text(config::load_preferences(shell->dirs)));
    return {};
}

core::Status save_node_config(const ShellPtr& shell, const Arguments& args,
                              const ui::Reply& reply) {
    NODE_TRY(const json::Value* value, args.present("config"));
    auto prefs = config::read_preferences(*value);
    // A record that does not read counts as an argument error: it is returned, not replied, and
    // nothing has been saved yet. The reader's own message goes in the brackets after the record's
    // name.
    if (!prefs)
        return args.invalid("config", "struct NodePreferences (" + prefs.error().message() + ")");
    auto saved = config::save_preferences(shell->dirs, std::move(*prefs));
    if (!saved) {
        reply.fail(saved.error().message());
        return {};
    }
    // Runs after the save, so the refresh comes when the new preferences are stored. If it fails,
    // the console gets that error although the preferences stay saved. Without this service the
    // step is skipped.
    if (shell->services.refresh_credential_inventory) {
        const core::Status refreshed = shell->services.refresh_credential_inventory();
        if (!refreshed) {
            reply.fail(refreshed.error().message());
            return {};
        }
    }
    // Sends back what the save returned, not what the console sent.
    reply.ok(config::preferences_reply_text(*saved));
    return {};
}

// ---- Vistrel ------------------------------------------------------------------------------------

template <auto Member>
core::Status base_url_body(const ShellPtr& shell, const Arguments& args, const ui::Reply& reply,
                           std::string_view name) {
    // Shared by the commands whose one argument is `baseUrl`; `Member` selects the service
    // function at compile time. An empty function is answered by `unavailable`, but only after the
    // argument has been checked.
    NODE_TRY(std::string base_url, args.text("baseUrl"));
    const auto& body = shell->services.*Member;
    spawn_body(shell, name, body ? body(std::move(base_url)) : unavailable("the Vistrel service"),
               reply);
    return {};
}

core::Status vistrel_projects(const ShellPtr& shell, const Arguments& args,
                              const ui::Reply& reply) {
    return base_url_body<&NodeServices::vistrel_projects>(shell, args, reply, "vistrel_projects");
}

core::Status vistrel_pairings(const ShellPtr& shell, const Arguments& args,
                              const ui::Reply& reply) {
    return base_url_body<&NodeServices::vistrel_pairings>(shell, args, reply, "vistrel_pairings");
}

core::Status refresh_vistrel_activity(const ShellPtr& shell, const Arguments& args,
                                      const ui::Reply& reply) {
    return base_url_body<&NodeServices::refresh_vistrel_activity>(shell, args, reply,
                                                                  "refresh_vistrel_activity");
}

core::Status pair_vistrel_project(const ShellPtr& shell, const Arguments& args,
                                  const ui::Reply& reply) {
    // Filled field by field, so a missing argument returns before the service is called.
    // `capabilities` may be any JSON value, null included, and is passed on without a check of its
    // shape.
    PairArguments pair;
    NODE_TRY(pair.baseUrl, args.text("baseUrl"));
    NODE_TRY(pair.projectId, args.text("projectId"));
    NODE_TRY(pair.projectTitle, args.text("projectTitle"));
    NODE_TRY(pair.deviceName, args.text("deviceName"));
    NODE_TRY(pair.capabilities, args.any("capabilities"));
    const auto& body = shell->services.pair_vistrel_project;
    spawn_body(shell, "pair_vistrel_project",
               body ? body(std::move(pair)) : unavailable("the Vistrel service"), reply);
    return {};
}

core::Status set_vistrel_pairing_status(const ShellPtr& shell, const Arguments& args,
                                        const ui::Reply& reply) {
    // Both are checked only for being texts; which status values are allowed is not decided here.
    NODE_TRY(std::string pairing_id, args.text("pairingId"));
    NODE_TRY(std::string status, args.text("status"));
    const auto& body = shell->services.set_vistrel_pairing_status;
    spawn_body(
        shell, "set_vistrel_pairing_status",
        body ? body(std::move(pairing_id), std::move(status)) : unavailable("the Vistrel service"),
        reply);
    return {};
}

core::Status unpair_vistrel_project(const ShellPtr& shell, const Arguments& args,
                                    const ui::Reply& reply) {
    NODE_TRY(std::string pairing_id, args.text("pairingId"));
    const auto& body = shell->services.unpair_vistrel_project;
    spawn_body(shell, "unpair_vistrel_project",
               body ? body(std::move(pairing_id)) : unavailable("the Vistrel service"), reply);
    return {};
}

core::Status vistrel_diagnostics(const ShellPtr& shell, const Arguments&, const ui::Reply& reply) {
    // Without the service the list stays empty and the console gets `[]`, not an error.
    json::Array list;
    if (shell->services.vistrel_diagnostics) {
        for (std::string& line : shell->services.vistrel_diagnostics())
            list.emplace_back(std::move(line));
    }
    reply.ok(json::to_text(json::Value(std::move(list))));
    return {};
}

core::Status restart_vistrel_executor(const ShellPtr& shell, const Arguments&,
                                      const ui::Reply& reply) {
    // Without the service nothing is restarted and the reply is still null.
    if (shell->services.restart_vistrel_executor)
        shell->services.restart_vistrel_executor();
    reply.ok("null");
    return {};
}

// Ties a command's public name and mode to the function that runs it.
struct Entry {
    CommandInfo info;
    Runner run;
};

constexpr CommandMode sync = CommandMode::sync;
constexpr CommandMode async = CommandMode::async;

// The order here is the order `command_table` shows. The mode only describes the command: the
// handler never reads it, and the runner itself decides whether to spawn a task, so the two must
// be kept in step by hand.
const std::array<Entry, 20> entries = {{
    {{"auth_status", sync}, auth_status},
    {{"device_auth_start", async}, device_auth_start},
    {{"device_auth_poll", async}, device_auth_poll},
    {{"sign_out", sync}, sign_out},
    {{"start_node", async}, start_node_command},
    {{"stop_node", async}, stop_node_command},
    {{"drain_node", sync}, drain_node_command},
    {{"resume_node", sync}, resume_node_command},
    {{"node_running", sync}, node_running},
    {{"discover_models", async}, discover_models},
    {{"load_node_config", sync}, load_node_config},
    {{"save_node_config", sync}, save_node_config},
    {{"vistrel_projects", async}, vistrel_projects},
    {{"vistrel_pairings", async}, vistrel_pairings},
    {{"pair_vistrel_project", async}, pair_vistrel_project},
    {{"set_vistrel_pairing_status", async}, set_vistrel_pairing_status},
    {{"unpair_vistrel_project", async}, unpair_vistrel_project},
    {{"refresh_vistrel_activity", async}, refresh_vistrel_activity},
    {{"vistrel_diagnostics", sync}, vistrel_diagnostics},
    {{"restart_vistrel_executor", sync}, restart_vistrel_executor},
}};

// Copies the public half of each entry, leaving the runners private. Both array sizes must change
// together: with 21 entries and 20 infos, the loop would write to `out[20]`, past the end.
const std::array<CommandInfo, 20> infos = [] {
    std::array<CommandInfo, 20> out{};
    for (std::size_t i = 0; i < entries.size(); ++i)
        out[i] = entries[i].info;
    return out;
}();

}  // namespace

std::span<const CommandInfo> command_table() {
    // The span views a static array, so it stays valid after the call.
    return infos;
}

bool command_handler(const std::shared_ptr<const Shell>& shell, const std::string& cmd,
                     const std::string& args_json, const ui::Reply& reply) {
    for (const Entry& entry : entries) {
        // The name is matched before the arguments are parsed, so an unknown command with broken
        // JSON still returns false, without a reply.
        if (entry.info.name != cmd)
            continue;
        auto args = Arguments::parse(cmd, args_json);
        if (!args) {
            reply.fail(args.error().message());
            return true;
        }
        // An error here means the runner has neither replied nor started a task. `args` ends with
        // this call, so a runner must not let a task keep pointers into it.
        const core::Status read = entry.run(shell, *args, reply);
        if (!read)
            reply.fail(read.error().message());
        // True means the name was known, even if the call failed.
        return true;
    }
    return false;
}

}  // namespace node::shell
