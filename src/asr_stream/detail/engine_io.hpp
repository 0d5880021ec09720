#pragma once
// The three helper tasks of a live session's engine run: the audio writer feeds the queued audio
// to the engine's input, the event reader turns the engine's output lines into checked events,
// and the standard-error keeper holds the end of what the engine wrote there for failure reports.
// Each owns its stream; the engine run stops them all when it finishes.

#include "asr_stream/detail/session_control.hpp"
#include "core/json_value.hpp"
#include "proc/output_tail.hpp"
#include "proc/pipe.hpp"
#include "rt/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace node::asr_stream {

// The longest event line, its line feed included, and the read buffer of the event reader.
inline constexpr std::size_t max_event_line_bytes = 65536;
inline constexpr std::size_t event_read_bytes = 8192;
inline constexpr std::size_t stderr_read_bytes = 1024;
inline constexpr std::size_t stderr_tail_bytes = proc::stderr_tail_bytes;

// One item of the event queue: an accepted engine event, or the reader's error message.
struct ReaderError {
    std::string message;
};
using EventItem = std::variant<core::json::Value, ReaderError>;

// One output line (trailing "\r" and "\n" bytes are removed first) as an event or an error:
// "CLI emitted malformed JSONL" for anything that is not JSON (an empty line too), "CLI emitted an
// invalid protocol-v1 event" for JSON that `valid_cli_event` refuses.
EventItem read_event_line(std::string_view line);

// The last bytes the engine wrote to its standard error, shared between the keeper and the run.
class StderrTail {
public:
    void append(std::string_view bytes);
    // Decoded as UTF-8 with invalid sequences replaced, trimmed of white space at both ends.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    proc::OutputTail bytes_{stderr_tail_bytes};
};

// Writes every queued frame to the engine's input as it comes; the control value is looked at
// before the queue. `Stop` closes the queue to further frames, writes what is in it and closes the
// input; `Cancel` and `Fail` close the input at once. A failed write ends the writer quietly: the
// engine's exit or its own events end the session.
boost::asio::awaitable<void> write_audio(proc::InputPipe input, AudioReceiver audio,
                                         QueuedBytes queued, ControlReceiver control);

// Reads the engine's output line by line and queues each line's event or error. A line longer
// than `max_event_line_bytes` and a reading error end the reader after their error; the other two
// errors let it go on with the next line.
boost::asio::awaitable<void> read_stdout(proc::OutputPipe output, rt::Sender<EventItem> events);

// Keeps the last `stderr_tail_bytes` bytes of the engine's standard error.
boost::asio::awaitable<void> retain_stderr(proc::OutputPipe error,
                                           std::shared_ptr<StderrTail> tail);

}  // namespace node::asr_stream
