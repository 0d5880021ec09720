#pragma once
// Asking a system tool ("uname", "nvidia-smi", "rocminfo") for a value.

#include "hardware/detail/probe_roots.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace node::hardware {

// Runs `program` (found along the roots' tool path when it holds no "/") with `args` on the
// caller's executor and gives its standard output, decoded as UTF-8 with invalid sequences
// replaced and trimmed at both ends, when it exited normally with status 0 and printed something.
// A program that cannot be started, fails, dies by a signal or prints only white space gives
// nothing; standard error is never looked at. Standard input is the null device, so a tool that
// reads it ends instead of waiting on the node's own input. There is no time limit, and a child
// whose caller stops waiting is left to finish and reaped in the background.
boost::asio::awaitable<std::optional<std::string>> command_output(std::string program,
                                                                  std::vector<std::string> args,
                                                                  ProbeRoots roots = {});

}  // namespace node::hardware
