#pragma once
// The two readers of an executor run. Standard output carries the executor's activity lines,
// passed to the console as "node:activity"; standard error goes to the log line by line, masked.
//
// Each reader reads its stream to the end on every road. After a line that is not well-formed
// UTF-8 nothing more of that stream is passed on, but the rest is still read and dropped: an
// executor blocked on a full pipe would never exit and would hold the device work gate for ever.
// A read error closes the node's end instead, so the executor's next write fails rather than
// blocks.

#include <boost/asio/awaitable.hpp>

#include "proc/pipe.hpp"
#include "run_context/app_handle.hpp"
#include "vistrel/credentials.hpp"

namespace node::vistrel_supervisor {

inline constexpr std::string_view activity_schema = "vistrel.executor.activity.v1";
inline constexpr std::string_view malformed_activity_message =
    "Vistrel executor emitted malformed activity data";
inline constexpr std::string_view unsupported_event_message =
    "Vistrel executor emitted an unsupported event";

// One standard output line: an activity object goes out masked as "node:activity", anything else
// becomes a warning that does not quote the line.
void handle_stdout_line(const run_context::AppHandle& app,
                        const vistrel::ExecutorCredentials& creds, std::string_view line);

boost::asio::awaitable<void> forward_stdout(run_context::App app,
                                            vistrel::ExecutorCredentials creds,
                                            proc::OutputPipe pipe);
boost::asio::awaitable<void> forward_stderr(run_context::App app,
                                            vistrel::ExecutorCredentials creds,
                                            proc::OutputPipe pipe);

// The cap of a standard error line: room for every byte that the 2000 characters the log keeps
// can stand for after masking (four bytes of text each, or a tenth of a credential's longest
// spelling replaced by the mark), plus that spelling, so the masking before the cut sees whole
// every credential that reaches into the kept part.
std::size_t stderr_line_cap(const vistrel::ExecutorCredentials& creds);

}  // namespace node::vistrel_supervisor
