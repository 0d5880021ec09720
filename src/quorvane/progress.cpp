/*
 * Runs an engine command with both output streams piped and turns its standard error into progress
 * updates. Chunks go to ProgressLineScanner, which joins them into lines; each line is read as a
 * JSON event or a text counter, and an update that differs from the previous one is sent to the
 * job's channel. A second task empties standard output meanwhile, and a tail of standard error is
 * kept for the failure text.
 */
#include "quorvane/progress.hpp"

#include "core/text.hpp"
#include "proc/child.hpp"
#include "proc/output_tail.hpp"
#include "quorvane/locator.hpp"
#include "rt/runtime.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace asio = boost::asio;
namespace json = node::core::json;

namespace node::quorvane {

namespace {

constexpr std::string_view text_prefix = "Generating (";

// An unsigned 32-bit decimal: an optional "+", then at least one digit, nothing else.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    // The upper limit makes the cast below lossless: 4294967296 is refused, not wrapped to 0.
    const auto value = core::parse_decimal(text, core::LeadingPlus::allowed,
                                           std::numeric_limits<std::uint32_t>::max());
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// "Generating (3/20)" gives 3 of 20, and "Generating (25/20)" is capped to 20 of 20. A total of 0
// gives no update, so receivers can divide by it.
std::optional<JobProgressUpdate> text_update(std::string_view line) {
    if (!line.starts_with(text_prefix))
        return std::nullopt;
    std::string_view rest = line.substr(text_prefix.size());
    std::size_t slash = rest.find('/');
    // Past this check at least one character follows the slash, so the `size() - 1` below cannot
    // wrap.
    if (slash == std::string_view::npos || slash + 1 == rest.size())
        return std::nullopt;
    if (!line.ends_with(')'))
        return std::nullopt;
    auto current = read_u32(core::trim(rest.substr(0, slash)));
    // The total runs from after the "/" to the final ")".
    std::string_view after = rest.substr(slash + 1);
    auto total = read_u32(core::trim(after.substr(0, after.size() - 1)));
    if (!current || !total || *total == 0)
        return std::nullopt;
    return JobProgressUpdate{std::min(*current, *total), *total};
}

// Drains a pipe to its end; the sender it holds is dropped when it is done, which tells the
// job's task that the drain has finished.
asio::awaitable<void> drain(proc::OutputPipe pipe, rt::Sender<int> done) {
    std::array<char, 65536> buffer{};
    for (;;) {
        auto n = co_await pipe.read_some(buffer);
        // A read error ends the drain just like the end of the stream; the bytes are discarded
        // either way.
        if (!n.ok() || *n == 0)
            break;
    }
    (void)done;
}

}  // namespace

// The two levels of the result differ: no value means the line is not a progress event, while a
// value with an empty `update` is a progress event of another stage or with a total of 0.
std::optional<ProgressEventLine> parse_progress_json_event(std::string_view line) {
    line = core::trim(line);
    if (!line.starts_with('{'))
        return std::nullopt;
    auto event = json::read_text<ProgressEvent>(line);
    if (!event.ok())
        return std::nullopt;
    // An event without a name is accepted; one with a different name is not.
    if (event->event && *event->event != "progress")
        return std::nullopt;
    if (!event->stage || !event->step || !event->total_steps)
        return std::nullopt;
    ProgressEventLine out;
    std::uint32_t total = *event->total_steps;
    if (*event->stage == "denoising" && total != 0) {
        std::uint32_t step = *event->step;
        // The count shown is one above the reported step, capped at the total: of 20, step 0 gives
        // 1 and both 19 and 20 give 20. The largest step stays as it is, since adding 1 would wrap
        // to 0.
        std::uint32_t next = step == std::numeric_limits<std::uint32_t>::max() ? step : step + 1;
        out.update = JobProgressUpdate{std::min(total, next), total};
    }
    return out;
}

std::optional<JobProgressUpdate> denoising_update_for_line(std::string_view line) {
    line = core::trim(line);
    if (line.empty())
        return std::nullopt;
    if (line.front() == '{') {
        if (auto event = parse_progress_json_event(line))
            return event->update;
        return std::nullopt;
    }
    return text_update(line);
}

// Lines may be split anywhere between chunks: "Generating (1/4)\rGener" followed by "ating
// (2/4)\n" yields both updates. "\r" ends a line too, so counters redrawn in place are seen;
// "\r\n" merely adds an empty line, which gives no update.
void ProgressLineScanner::push_chunk(std::string_view bytes, const ProgressSender* progress) {
    while (!bytes.empty()) {
        std::size_t end = bytes.find_first_of("\n\r");
        if (end == std::string_view::npos) {
            if (!skipping_)
                pending_.append(bytes);
            // Bounds the memory an unfinished line can take. The overlong line is dropped, and
            // input is ignored up to its end.
            if (pending_.size() > max_pending) {
                pending_.clear();
                skipping_ = true;
            }
            return;
        }
        if (skipping_) {
            skipping_ = false;
        } else {
            pending_.append(bytes.substr(0, end));
            take_line(pending_, progress);
        }
        // Cleared after take_line, which reads a view into this buffer.
        pending_.clear();
        bytes.remove_prefix(end + 1);
    }
}

void ProgressLineScanner::take_line(std::string_view line, const ProgressSender* progress) {
    auto update = denoising_update_for_line(core::decode_utf8_lossy(line));
    // Compared with the latest update alone, so a count that falls back is sent again.
    if (!update || update == last_)
        return;
    last_ = update;
    // The result of the send is ignored, so progress delivery cannot fail the run.
    if (progress != nullptr)
        (void)progress->send(*update);
}

asio::awaitable<core::Status> run_streaming_with_progress(proc::Command command,
                                                          std::optional<ProgressSender> progress) {
    command.stdout_mode = proc::Stdio::pipe;
    command.stderr_mode = proc::Stdio::pipe;
    auto executor = co_await asio::this_coro::executor;
    NODE_CO_TRY(proc::Child child, proc::Child::spawn(executor, command));

    auto out = child.take_stdout();
    if (!out)
        co_return core::Error("child stdout unavailable");
    // No value is ever sent: the receive at the end returns once the drain drops its sender.
    auto [drain_done, drain_finished] = rt::make_channel<int>();
    // Started before standard error is read; otherwise an engine blocked on a full standard output
    // pipe would leave the loop below waiting forever.
    rt::spawn(executor, drain(std::move(*out), std::move(drain_done)), "image engine stdout drain");

    auto err = child.take_stderr();
    if (!err)
        co_return core::Error("child stderr unavailable");
    ProgressLineScanner scanner;
    const ProgressSender* sender = progress ? &*progress : nullptr;
    proc::OutputTail tail(failure_tail_bytes);
    std::array<char, 4096> buffer{};
    for (;;) {
        NODE_CO_TRY(std::size_t n, co_await err->read_some(buffer));
        if (n == 0)
            break;
        std::string_view chunk(buffer.data(), n);
        tail.append(chunk);
        scanner.push_chunk(chunk, sender);
    }

    // Standard error has ended here, so the tail is complete before the exit status decides
    // whether it is quoted.
    NODE_CO_TRY(proc::ExitStatus status, co_await child.wait());
    (void)co_await drain_finished.recv();
    if (!status.success()) {
        co_return core::Error("quor.vane image generate failed: " + engine_text(tail.bytes()));
    }
    co_return core::Status{};
}

}  // namespace node::quorvane
