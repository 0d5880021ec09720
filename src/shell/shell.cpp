#include "shell/detail/shell.hpp"

namespace node::shell {

deviceauth::AccountService account_service(const Shell& shell) {
    deviceauth::AccountService service = shell.account;
    service.timings = shell.timings;
    return service;
}

}  // namespace node::shell
