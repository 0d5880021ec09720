#pragma once
// Run to completion and collect: the exit status and everything written to standard output and
// standard error, read side by side so that neither pipe can fill up and stall the child.

#include "core/error.hpp"
#include "proc/child.hpp"
#include "proc/command.hpp"
#include "proc/detail/output.hpp"
#include "proc/exit_status.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace node::proc {

// Reads the child's piped standard output and standard error to their ends (a stream that is not
// piped reads empty) and waits for the child.
boost::asio::awaitable<core::Result<Output>> collect(Child& child);

// Starts `command` with both output streams piped and collects it. Standard input is the null
// device unless the command says otherwise: nothing ever waits on the node's own input. A start
// failure is the error; a non-zero status is not an error here.
boost::asio::awaitable<core::Result<Output>> run_collect(Command command);

}  // namespace node::proc
