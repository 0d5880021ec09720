#include "shell/shell.hpp"

#include "core/json_writer.hpp"

namespace node::shell {

deviceauth::AccountService account_service(const Shell& shell) {
    deviceauth::AccountService service = shell.account;
    service.timings = shell.timings;
    return service;
}

void emit(const Shell& shell, std::string_view name, const core::json::Value& payload) {
    if (shell.events)
        shell.events->emit(name, core::json::to_text(payload));
}

}  // namespace node::shell
