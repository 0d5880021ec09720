#pragma once
// Denoising progress of an image run. The engine writes it to standard error, either as JSON
// events ({"event":"progress","stage":"denoising","step":0,"total_steps":30}, steps counted from
// 0) or as text lines "Generating (3/20)". Each recognised line becomes one `JobProgressUpdate`
// on the job's progress channel, repeats of the last update dropped; the relay agent forwards
// every update, in order, as one "progress" message of the job.

#include "core/error.hpp"
#include "core/record.hpp"
#include "proc/command.hpp"
#include "rt/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace node::quorvane {

// A sent update always has total >= 1 and current <= total.
struct JobProgressUpdate {
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    friend bool operator==(const JobProgressUpdate&, const JobProgressUpdate&) = default;
};

using ProgressSender = rt::Sender<JobProgressUpdate>;
using ProgressReceiver = rt::Receiver<JobProgressUpdate>;

// One JSON progress event; absent and null members are none, other members are ignored.
struct ProgressEvent {
    std::optional<std::string> event;
    std::optional<std::string> stage;
    std::optional<std::uint32_t> step;
    std::optional<std::uint32_t> total_steps;
};
NODE_JSON_RECORD(ProgressEvent, "struct ProgressEvent", optional("event", &ProgressEvent::event),
                 optional("stage", &ProgressEvent::stage), optional("step", &ProgressEvent::step),
                 optional("total_steps", &ProgressEvent::total_steps));

// A line that is a JSON progress event, with the update it gives (none for another stage or a
// total of 0).
struct ProgressEventLine {
    std::optional<JobProgressUpdate> update;
};

// None when the line is no progress event (not one JSON object, a member of the wrong type, an
// "event" other than "progress", or one of stage, step and total_steps missing).
std::optional<ProgressEventLine> parse_progress_json_event(std::string_view line);

// The update a line of standard error gives, if any.
std::optional<JobProgressUpdate> denoising_update_for_line(std::string_view line);

// Splits standard error into lines (a line ends at "\n" or "\r") as it arrives and sends the
// update of each line that differs from the last one. Bytes after the last line end wait for
// the next chunk; they are never read as a line of their own.
class ProgressLineScanner {
public:
    // A line longer than this cannot be progress: its bytes are dropped up to its end, so an
    // engine that never ends a line cannot make the scanner grow without bound.
    static constexpr std::size_t max_pending = 64 * 1024;

    void push_chunk(std::string_view bytes, const ProgressSender* progress);

private:
    void take_line(std::string_view line, const ProgressSender* progress);

    std::string pending_;
    bool skipping_ = false;  // inside an overlong line, waiting for its end
    std::optional<JobProgressUpdate> last_;
};

// The most of standard error a failure message quotes.
inline constexpr std::size_t failure_tail_bytes = 16384;

// Starts `command` with both output streams piped (standard input as the command says), throws
// away standard output in a task of its own, reads standard error in pieces of at most 4096 bytes
// into the scanner and a bounded tail, then waits for the exit. A status other than 0 fails with
// "quor.vane image generate failed: " and the trimmed tail.
boost::asio::awaitable<core::Status> run_streaming_with_progress(
    proc::Command command, std::optional<ProgressSender> progress);

}  // namespace node::quorvane
