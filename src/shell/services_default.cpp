#include "shell/services.hpp"
#include "shell/shell.hpp"

namespace node::shell {

NodeServices default_services(const Shell&) {
    // Filled in as the relay session, the Vistrel client and the supervisor are wired in; an empty
    // member makes its command answer that the service is missing, and a run without a relay loop
    // or supervisor simply waits for its stop signal.
    return NodeServices{};
}

}  // namespace node::shell
