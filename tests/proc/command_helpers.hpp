#pragma once
// Command builders for tests. They keep braced lists out of coroutine bodies, which g++ 12
// cannot copy into a coroutine frame ("array used as initializer").

#include "proc/command.hpp"

#include <string>
#include <utility>
#include <vector>

namespace node::test {

template <typename... Args>
proc::Command command(std::string program, Args&&... args) {
    proc::Command c;
    c.program = std::move(program);
    (c.args.push_back(std::string(std::forward<Args>(args))), ...);
    return c;
}

// /bin/sh -c script, with the extra words as $1, $2 ...
template <typename... Args>
proc::Command sh(std::string script, Args&&... extra) {
    return command("/bin/sh", "-c", std::move(script), "sh", std::forward<Args>(extra)...);
}

}  // namespace node::test
