#pragma once
// The console's 20 commands: name matching, strict argument reading before any effect, running on
// the window's thread (synchronous commands) or as a task on the runtime (asynchronous ones), and
// the reply records of this layer.

#include "core/record.hpp"
#include "shell/detail/shell.hpp"
#include "ui/reply.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace node::shell {

struct AuthStatus {
    bool signed_in = false;
};
NODE_JSON_RECORD(AuthStatus, "struct AuthStatus", required("signed_in", &AuthStatus::signed_in));

enum class CommandMode {
    sync,   // runs and replies inside the handler, on the window's thread
    async,  // runs as a task on the runtime and replies when it ends
};

struct CommandInfo {
    std::string_view name;
    CommandMode mode;
};

// The 20 commands in the console's order.
std::span<const CommandInfo> command_table();

// Runs one console command. False when `cmd` names none of the 20 (compared byte for byte): the
// caller then rejects the call as unknown and nothing has run. A missing or ill-typed argument is
// answered with the argument error before anything else happens.
bool command_handler(const std::shared_ptr<const Shell>& shell, const std::string& cmd,
                     const std::string& args_json, const ui::Reply& reply);

}  // namespace node::shell
