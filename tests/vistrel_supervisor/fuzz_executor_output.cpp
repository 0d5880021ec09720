// Fuzzes the reading of what the companion executor prints: its activity lines on standard output
// and its diagnostics on standard error, each through a real pipe fed in pieces, so that lines and
// characters split between reads are met. The input's first byte picks the line reader's cap, its
// second the size of the pieces, and the rest is the stream.
//
// Nothing may crash or hang. The bounded line reader gives exactly the stream's lines, cut at the
// cap and never inside a character, and judges each whole line's UTF-8. The forwarders pass on
// the lines before the first one that is not UTF-8, one console event each: an activity object
// masked, a fixed warning for anything else, a log line of at most 2000 characters for standard
// error. No pairing credential survives in any of them.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/event_sink.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "run_context/app_handle.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel_supervisor/detail/events.hpp"
#include "vistrel_supervisor/detail/line_reader.hpp"
#include "vistrel_supervisor/detail/output_forwarding.hpp"
#include "vistrel_supervisor/detail/redact.hpp"

namespace {

namespace asio = boost::asio;
namespace json = node::core::json;
namespace s = node::vistrel_supervisor;
namespace v = node::vistrel;
using node::core::is_valid_utf8;

struct Event {
    std::string name;
    std::string payload;
};

class RecordingSink : public node::core::EventSink {
public:
    void emit(std::string_view name, std::string json_text) override {
        events.push_back({std::string(name), std::move(json_text)});
    }
    std::vector<Event> events;
};

// Credentials of upper-case letters, digits and dashes, so the mark "[redacted]" can never be
// part of one; the second overlaps the first, and an empty one must be ignored.
const v::ExecutorCredentials& credentials() {
    static const v::ExecutorCredentials creds = [] {
        v::ExecutorCredentials c;
        c.schema = std::string(v::credentials_schema);
        for (const char* secret : {"VCRED-7F3K-91QX", "91QX-Z8", "", "K9"}) {
            v::LocalPairing p;
            p.id = std::string("p-") + secret;
            p.credential = secret;
            c.pairings.push_back(std::move(p));
        }
        return c;
    }();
    return creds;
}

bool holds_credential(std::string_view text) {
    for (const auto& p : credentials().pairings) {
        if (!p.credential.empty() && text.find(p.credential) != std::string_view::npos)
            return true;
    }
    return false;
}

// Whether `text` may spell a credential: holds one as written, or holds a byte that may start an
// escape, through which it could be spelled (the credentials hold no space, so "+" cannot matter).
bool may_spell_credential(std::string_view text) {
    return holds_credential(text) || text.find_first_of("%&\\") != std::string_view::npos;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Two ends of a pipe, owned by the node's pipe types.
std::pair<node::proc::OutputPipe, node::proc::InputPipe> make_pipe(asio::io_context& ioc) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
    return {node::proc::OutputPipe(ioc.get_executor(), fds[0]),
            node::proc::InputPipe(ioc.get_executor(), fds[1])};
}

// Writes the stream piece by piece, letting the reader run between pieces, then closes.
asio::awaitable<void> feed(node::proc::InputPipe input, std::string_view bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (!(co_await input.write_all(bytes.substr(at, piece))).ok())
            std::abort();
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    input.close();
}

asio::awaitable<void> read_lines(node::proc::OutputPipe pipe, std::size_t cap,
                                 std::vector<s::OutputLine>& out) {
    s::LineReader reader(pipe, cap);
    for (;;) {
        auto line = co_await reader.next();
        if (!line.ok())
            std::abort();
        if (!*line)
            co_return;
        out.push_back(std::move(**line));
    }
}

// One line of the stream as a whole-text split sees it: all its bytes before the line feed, and
// the text the reader should give when it is not cut, which drops a carriage return only where a
// line feed follows it.
struct StreamLine {
    std::string_view whole;
    std::string_view text;
};

// The stream's lines; a last line only when bytes follow the last line feed.
std::vector<StreamLine> split_lines(std::string_view stream) {
    std::vector<StreamLine> lines;
    while (!stream.empty()) {
        const std::size_t end = stream.find('\n');
        const std::string_view whole = stream.substr(0, end);
        const bool line_feed = end != std::string_view::npos;
        lines.push_back({whole, line_feed && whole.ends_with('\r')
                                    ? whole.substr(0, whole.size() - 1)
                                    : whole});
        if (!line_feed)
            break;
        stream.remove_prefix(end + 1);
    }
    return lines;
}

void check_line_reader(std::string_view stream, std::size_t cap, std::size_t piece) {
    asio::io_context ioc;
    auto [output, input] = make_pipe(ioc);
    std::vector<s::OutputLine> read;
    asio::co_spawn(ioc, feed(std::move(input), stream, piece), asio::detached);
    asio::co_spawn(ioc, read_lines(std::move(output), cap, read), asio::detached);
    ioc.run();

    const std::vector<StreamLine> expected = split_lines(stream);
    if (read.size() != expected.size())
        std::abort();
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::string_view whole = expected[i].whole;
        const s::OutputLine& got = read[i];
        if (got.valid_utf8 != is_valid_utf8(whole) || got.cut != (whole.size() > cap))
            std::abort();
        if (!got.cut) {
            if (got.text != expected[i].text)
                std::abort();
            continue;
        }
        // A cut line is the cap's worth of bytes less at most the three bytes of a character the
        // cut would have split.
        if (!whole.starts_with(got.text) || got.text.size() > cap || got.text.size() + 3 < cap)
            std::abort();
        if (got.valid_utf8 && !is_valid_utf8(got.text))
            std::abort();
    }
}

// The lines a forwarder passes on: those before the first that is not UTF-8, as the reader gives
// them with the forwarders' caps (which no fuzz input reaches).
std::vector<std::string_view> forwarded_lines(std::string_view stream) {
    std::vector<std::string_view> out;
    for (const StreamLine& line : split_lines(stream)) {
        if (!is_valid_utf8(line.whole))
            break;
        out.push_back(line.text);
    }
    return out;
}

void check_activity(std::string_view line, const Event& event) {
    if (event.name == s::log_event) {
        auto log = json::parse_value(event.payload);
        if (!log || log->find("level") == nullptr || !(*log->find("level") == json::Value("warn")))
            std::abort();
        const json::Value* message = log->find("message");
        if (message == nullptr || !(*message == json::Value(s::malformed_activity_message) ||
                                    *message == json::Value(s::unsupported_event_message)))
            std::abort();
        return;
    }
    if (event.name != s::activity_event || holds_credential(event.payload))
        std::abort();
    auto sent = json::parse_value(event.payload);
    const json::Value* schema = sent ? sent->find("schema") : nullptr;
    if (schema == nullptr || !(*schema == json::Value(s::activity_schema)))
        std::abort();
    // A line that cannot spell a credential reaches the console unchanged.
    auto printed = json::parse_value(line);
    if (!printed)
        std::abort();
    const std::string plain = json::to_text(*printed);
    if (!may_spell_credential(plain) && plain.find(s::redacted_mark) == std::string::npos &&
        !(*printed == *sent))
        std::abort();
}

void check_forwarding(std::string_view stream, std::size_t piece) {
    static const auto sink = std::make_shared<RecordingSink>();
    static const node::run_context::App app = [] {
        auto handle = std::make_shared<node::run_context::AppHandle>();
        handle->events = sink;
        return handle;
    }();
    sink->events.clear();

    asio::io_context ioc;
    auto [out_read, out_write] = make_pipe(ioc);
    auto [err_read, err_write] = make_pipe(ioc);
    asio::co_spawn(ioc, feed(std::move(out_write), stream, piece), asio::detached);
    asio::co_spawn(ioc, feed(std::move(err_write), stream, piece), asio::detached);
    asio::co_spawn(ioc, s::forward_stdout(app, credentials(), std::move(out_read)), asio::detached);
    ioc.run();
    const std::vector<Event> activity = std::move(sink->events);
    sink->events.clear();
    asio::co_spawn(ioc, s::forward_stderr(app, credentials(), std::move(err_read)), asio::detached);
    ioc.restart();
    ioc.run();
    const std::vector<Event>& diagnostics = sink->events;

    const std::vector<std::string_view> lines = forwarded_lines(stream);
    if (activity.size() != lines.size() || diagnostics.size() != lines.size())
        std::abort();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        check_activity(lines[i], activity[i]);

        auto log = json::parse_value(diagnostics[i].payload);
        if (diagnostics[i].name != s::log_event || !log || log->find("message") == nullptr ||
            !log->find("message")->is_string())
            std::abort();
        const std::string& message = log->find("message")->as_string();
        if (holds_credential(message) || !is_valid_utf8(message) ||
            char_count(message) > s::redacted_line_chars)
            std::abort();
        if (!may_spell_credential(lines[i]) && char_count(lines[i]) <= s::redacted_line_chars &&
            message != lines[i])
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Longer streams would fill a pipe that is read only later, and would reach the forwarders'
    // caps, which the checks above take as out of reach.
    if (size < 2 || size > 32 * 1024)
        return 0;
    const std::size_t cap = 1 + data[0] % 64;
    const std::size_t piece = 1 + data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    check_line_reader(stream, cap, piece);
    check_forwarding(stream, piece);
    return 0;
}
