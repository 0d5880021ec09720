#include "vistrel_supervisor/detail/output_forwarding.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/secret_mask.hpp"
#include "vistrel_supervisor/detail/events.hpp"
#include "vistrel_supervisor/detail/line_reader.hpp"
#include "vistrel_supervisor/detail/redact.hpp"

namespace node::vistrel_supervisor {

namespace json = core::json;

namespace {

bool is_activity(const json::Value& value) {
    const json::Value* schema = value.find("schema");
    return schema != nullptr && schema->is_string() && schema->as_string() == activity_schema;
}

// Reads every line of `pipe`, handing the well-formed ones to `handle` until the first that is
// not; the rest is read and dropped.
template <typename Handle>
boost::asio::awaitable<void> read_lines(proc::OutputPipe& pipe, std::size_t cap, Handle handle) {
    LineReader reader(pipe, cap);
    bool forwarding = true;
    for (;;) {
        auto line = co_await reader.next();
        if (!line.ok()) {
            pipe.close();
            co_return;
        }
        if (!*line)
            co_return;
        if (!forwarding)
            continue;
        if (!(*line)->valid_utf8) {
            forwarding = false;
            continue;
        }
        handle((*line)->text);
    }
}

}  // namespace

void handle_stdout_line(const run_context::AppHandle& app,
                        const vistrel::ExecutorCredentials& creds, std::string_view line) {
    auto value = json::parse_value(line);
    if (!value.ok()) {
        emit_log(app, "warn", malformed_activity_message);
        return;
    }
    if (!value->is_object() || !is_activity(*value)) {
        emit_log(app, "warn", unsupported_event_message);
        return;
    }
    run_context::emit(app, activity_event, mask_value(*value, creds));
}

std::size_t stderr_line_cap(const vistrel::ExecutorCredentials& creds) {
    // A kept character stands for at most four bytes of plain text, or for a tenth of a
    // credential's spelling (escaped, it can be many times longer than the credential) that the
    // masking shrank to the ten characters of the mark; a long credential repeated on one line
    // therefore pulls text from far behind the first 2000 characters into the kept part.
    const std::size_t longest = core::longest_spelling(longest_credential(creds));
    const std::size_t mark = redacted_mark.size();
    const std::size_t bytes_per_char = std::max<std::size_t>(4, (longest + mark - 1) / mark);
    return std::max(line_cap, redacted_line_chars * bytes_per_char + longest);
}

boost::asio::awaitable<void> forward_stdout(run_context::App app,
                                            vistrel::ExecutorCredentials creds,
                                            proc::OutputPipe pipe) {
    co_await read_lines(pipe, line_cap,
                        [&](const std::string& line) { handle_stdout_line(*app, creds, line); });
}

boost::asio::awaitable<void> forward_stderr(run_context::App app,
                                            vistrel::ExecutorCredentials creds,
                                            proc::OutputPipe pipe) {
    co_await read_lines(pipe, stderr_line_cap(creds), [&](const std::string& line) {
        emit_log(*app, "error", redact(line, creds));
    });
}

}  // namespace node::vistrel_supervisor
