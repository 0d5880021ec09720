#pragma once
// What a child left behind once it has ended: its status and both output streams whole.

#include "proc/exit_status.hpp"

#include <string>

namespace node::proc {

struct Output {
    ExitStatus status;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes
};

}  // namespace node::proc
