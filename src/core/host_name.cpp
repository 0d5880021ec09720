#include "core/host_name.hpp"

#include <climits>
#include <cstring>

#include <unistd.h>

namespace node::core {

std::optional<std::string> read_host_name(HostNameCall call) {
    if (call == nullptr)
        call = [](char* buffer, std::size_t length) { return ::gethostname(buffer, length); };
    char buffer[HOST_NAME_MAX + 1] = {};
    if (call(buffer, sizeof buffer) != 0)
        return std::nullopt;
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

}  // namespace node::core
