/*
 * The byte-level ends of a live session: one coroutine drains the audio queue into the engine's
 * input, one cuts the engine's output into lines and queues each as a checked event or an error,
 * and one keeps the end of its standard error. They share no state with one another; each meets
 * the registry or the engine run through a queue, the control value, the byte count or the locked
 * tail. All three also end by themselves when their stream closes or fails.
 */
#include "asr_stream/detail/engine_io.hpp"

#include "asr_stream/detail/events.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "rt/select.hpp"

#include <array>
#include <deque>

namespace node::asr_stream {

namespace {

// Must be called once for each frame taken from the queue, with the same size that was added when
// it was accepted, or the byte cap drifts. Relaxed order is enough because this is only a count;
// the frame itself is handed over by the queue.
void take_out(const QueuedBytes& queued, const std::string& frame) {
    queued->fetch_sub(frame.size(), std::memory_order_relaxed);
}

}  // namespace

EventItem read_event_line(std::string_view line) {
    // A line "{}\r\n" is cut to "{}", which parses but is refused as an invalid event, while a
    // bare "\n" becomes empty and counts as malformed.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    auto parsed = core::json::parse_value(line);
    if (!parsed.ok())
        return ReaderError{std::string(message::malformed)};
    if (!valid_cli_event(*parsed))
        return ReaderError{std::string(message::invalid_event)};
    return std::move(*parsed);
}

void StderrTail::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
}

std::string StderrTail::text() const {
    std::string copy;
    {
        // Only the copy is made under the lock, so decoding and trimming do not hold up the
        // keeper's next append.
        std::lock_guard lock(mutex_);
        copy = bytes_.bytes();
    }
    return std::string(core::trim(core::decode_utf8_lossy(copy)));
}

boost::asio::awaitable<void> write_audio(proc::InputPipe input, AudioReceiver audio,
                                         QueuedBytes queued, ControlReceiver control) {
    for (;;) {
        // With no sender left no stop or cancel can come any more, so the input is closed and the
        // engine sees the end of its audio.
        if (!control.sender_alive()) {
            input.close();
            co_return;
        }
        if (control.has_changed()) {
            SessionControl now = control.get_and_mark_seen();
            if (now.kind == SessionControl::Kind::Cancel ||
                now.kind == SessionControl::Kind::Fail) {
                input.close();
                co_return;
            }
            if (now.kind == SessionControl::Kind::Stop) {
                // What was queued before the stop still reaches the engine, and the queue takes
                // no further frame. Closing the receiver would drop what it holds, so the frames
                // are moved out first, with no wait in between; each still counts against the
                // byte cap until it is taken to be written, as it would in the queue.
                std::deque<std::string> rest;
                while (auto frame = audio.try_recv())
                    rest.push_back(std::move(*frame));
                audio.close();
                // The control is not looked at again during these writes. A cancel that comes now
                // takes effect through the engine run, which kills the engine and aborts this
                // task.
                for (; !rest.empty(); rest.pop_front()) {
                    take_out(queued, rest.front());
                    if (!(co_await input.write_all(rest.front())).ok())
                        break;
                }
                input.close();
                co_return;
            }
            continue;
        }
        // Whatever is queued is written before the next wait; a change of the control is still
        // looked at between two frames.
        if (auto frame = audio.try_recv()) {
            // The bytes are given back before the write, so a frame being written no longer counts
            // against the cap.
            take_out(queued, *frame);
            if (!(co_await input.write_all(*frame)).ok()) {
                input.close();
                co_return;
            }
            continue;
        }
        if (audio.finished()) {
            input.close();
            co_return;
        }
        co_await rt::wait_any(control.when_unseen(), audio.when_ready());
    }
}

boost::asio::awaitable<void> read_stdout(proc::OutputPipe output, rt::Sender<EventItem> events) {
    std::array<char, event_read_bytes> buffer{};
    std::string line;
    for (;;) {
        auto got = co_await output.read_some(buffer);
        if (!got.ok()) {
            (void)events.send(ReaderError{"could not read CLI stdout: " + got.error().message()});
            co_return;
        }
        if (*got == 0) {
            // The output may end without a final line feed; what was collected is then still read
            // as a line.
            if (!line.empty())
                (void)events.send(read_event_line(line));
            co_return;
        }
        std::string_view piece(buffer.data(), *got);
        // One read may hold several lines or part of one: from "a\nb" the line "a\n" is queued and
        // "b" waits in `line` for the next read.
        while (!piece.empty()) {
            std::size_t feed = piece.find('\n');
            std::size_t take = feed == std::string_view::npos ? piece.size() : feed + 1;
            // Checked before appending, so `line` never grows past the limit even if no line feed
            // comes: 65535 bytes and a line feed pass, one byte more ends the reader.
            if (line.size() + take > max_event_line_bytes) {
                (void)events.send(ReaderError{std::string(message::line_too_long)});
                co_return;
            }
            line.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (feed != std::string_view::npos) {
                if (!events.send(read_event_line(line)))
                    co_return;
                line.clear();
            }
        }
    }
}

// Reading on to the end also keeps the engine from blocking on a full pipe. The run takes the end
// of this task as the sign that the error text is complete.
boost::asio::awaitable<void> retain_stderr(proc::OutputPipe error,
                                           std::shared_ptr<StderrTail> tail) {
    std::array<char, stderr_read_bytes> buffer{};
    for (;;) {
        auto got = co_await error.read_some(buffer);
        if (!got.ok() || *got == 0)
            co_return;
        tail->append(std::string_view(buffer.data(), *got));
    }
}

}  // namespace node::asr_stream
