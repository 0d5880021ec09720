// The check of the engine's events, the reading of one output line, and the node's own events as
// the relay receives them.

#include "asr_stream/detail/events.hpp"
#include "asr_stream/detail/engine_io.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::asr_stream {
namespace {

namespace json = core::json;

// An unparsable text marks the test as failed but does not stop it: the caller goes on with a
// default Value, so the remaining rows of a table are still checked.
json::Value parsed(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(*v) : json::Value();
}

// Each row is parsed first and only then judged, so a refusal here comes from the event check and
// not from the JSON reader.
TEST(CliEvent, AcceptsEachTypeWithItsMembersAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Many refused rows differ from an accepted one in a single member, which pins the rule that
    // refuses them. Unknown members such as "extra" pass, and so does an empty text. Integer
    // members are strict: revision 1.0 and protocol 1.0 are refused although their value is whole,
    // while decodeLatencyMs takes -2.5. The last row is valid JSON that is no object.
    const Case cases[] = {
        {R"({"protocol":1,"type":"ready","sampleRate":16000,"inputFormat":"pcm-s16le"})", true},
        {R"({"protocol":1,"type":"ready","sampleRate":8000,"inputFormat":"pcm-s16le"})", false},
        {R"({"protocol":1,"type":"ready","sampleRate":16000,"inputFormat":"PCM-S16LE"})", false},
        {R"({"protocol":1,"type":"ready","sampleRate":16000})", false},
        {R"({"protocol":1,"type":"partial","utteranceId":"u","revision":0,"text":"","startMs":0,"endMs":5})",
         true},
        {R"({"protocol":1,"type":"commit","utteranceId":"u","revision":2,"text":"hi","startMs":0,"endMs":5,"extra":[1]})",
         true},
        {R"({"protocol":1,"type":"commit","utteranceId":"u","revision":-1,"text":"hi","startMs":0,"endMs":5})",
         false},
        {R"({"protocol":1,"type":"partial","utteranceId":"u","revision":1.0,"text":"","startMs":0,"endMs":5})",
         false},
        {R"({"protocol":1,"type":"partial","utteranceId":7,"revision":1,"text":"","startMs":0,"endMs":5})",
         false},
        {R"({"protocol":1,"type":"final","reason":"end_of_input"})", true},
        {R"({"protocol":1,"type":"final"})", false},
        {R"({"protocol":1,"type":"error","code":"x","message":"y"})", true},
        {R"({"protocol":1,"type":"error","code":"x"})", false},
        {R"({"protocol":1,"type":"stats","decodeLatencyMs":-2.5,"audioMs":1,"queuedAudioMs":0})",
         true},
        {R"({"protocol":1,"type":"stats","decodeLatencyMs":"2","audioMs":1,"queuedAudioMs":0})",
         false},
        {R"({"protocol":2,"type":"final","reason":"end_of_input"})", false},
        {R"({"protocol":1.0,"type":"final","reason":"end_of_input"})", false},
        {R"({"protocol":"1","type":"final","reason":"end_of_input"})", false},
        {R"({"type":"final","reason":"end_of_input"})", false},
        {R"({"protocol":1,"type":"hello"})", false},
        {R"({"protocol":1,"type":3})", false},
        {R"([1])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_cli_event(parsed(c.text)), c.valid) << c.text;
}

// Unlike the table above, this one goes through the whole path from raw line to result: line end,
// JSON, then event check. The two error texts tell at which of the last two steps a line failed.
TEST(EventLine, LineEndsAreRemovedAndBadLinesNamed) {
    struct Case {
        std::string line;
        std::string error;  // empty: an event
    };
    const std::string final_event = R"({"protocol":1,"type":"final","reason":"x"})";
    // Every carriage return before the newline goes, not just one, and a line without a newline
    // still counts. A line with nothing but its end is malformed rather than skipped. The last row
    // is sound JSON with the wrong protocol, so it gets the other text.
    const Case cases[] = {
        {final_event + "\n", ""},
        {final_event + "\r\n", ""},
        {final_event + "\r\r\n", ""},
        {final_event, ""},
        {"\n", "CLI emitted malformed JSONL"},
        {"\r\n", "CLI emitted malformed JSONL"},
        {"{\"protocol\":1,\n", "CLI emitted malformed JSONL"},
        {final_event + " trailing\n", "CLI emitted malformed JSONL"},
        {R"({"protocol":2,"type":"final","reason":"x"})"
         "\n",
         "CLI emitted an invalid protocol-v1 event"},
    };
    for (const auto& c : cases) {
        EventItem item = read_event_line(c.line);
        // The alternative is asserted before std::get, which would otherwise throw and hide which
        // line was at fault.
        if (c.error.empty()) {
            ASSERT_TRUE(std::holds_alternative<json::Value>(item)) << c.line;
            EXPECT_EQ(std::get<json::Value>(item), parsed(final_event));
        } else {
            ASSERT_TRUE(std::holds_alternative<ReaderError>(item)) << c.line;
            EXPECT_EQ(std::get<ReaderError>(item).message, c.error) << c.line;
        }
    }
}

TEST(NodeEvents, RelayFramesCarryTypeSessionIdThenTheEventInKeyOrder) {
    // No io_context runs here, so every send has to queue its frame at once. The frames are then
    // taken in the order they were sent.
    auto [sender, receiver] = rt::make_channel<std::string>();
    const std::string id = "0123abcd-4567-89ef-aaaa-0123456789ab";
    send_error(sender, id, code::idle_timeout, message::idle);
    send_event(sender, id, cancel_event());
    send_event(sender, id,
               parsed(R"({"type":"partial","protocol":1,"utteranceId":"u","revision":1,)"
                      R"("text":"h\u00e9","startMs":0,"endMs":20,"zeta":null,"alpha":true})"));
    EXPECT_EQ(*receiver.try_recv(),
              R"({"type":"asr_stream_event","session_id":")" + id +
                  R"(","event":{"code":"idle_timeout","message":"no audio received for 30 )"
                  R"(seconds","protocol":1,"type":"error"}})");
    EXPECT_EQ(*receiver.try_recv(),
              R"({"type":"asr_stream_event","session_id":")" + id +
                  R"(","event":{"protocol":1,"reason":"cancelled","type":"final"}})");
    EXPECT_EQ(*receiver.try_recv(),
              R"({"type":"asr_stream_event","session_id":")" + id +
                  R"(","event":{"alpha":true,"endMs":20,"protocol":1,"revision":1,)"
                  R"("startMs":0,"text":"hé","type":"partial","utteranceId":"u","zeta":null}})");

    // With the receiving end closed, the send has to return normally; an exception from it would
    // fail the test.
    receiver.close();
    send_error(sender, id, code::stop_timeout, message::stop_timeout);  // dropped, no failure
}

TEST(StderrTailKeeps, OnlyTheLastBytesDecodedAndTrimmed) {
    StderrTail tail;
    tail.append("  first\n");
    EXPECT_EQ(tail.text(), "first");
    // This append alone is as long as the whole limit, so it pushes out everything before it,
    // "first" included. The next one adds 7 bytes and so costs the oldest 7 of the x's.
    tail.append(std::string(stderr_tail_bytes, 'x'));
    tail.append("\xff end \n");
    std::string text = tail.text();
    // The trailing space and newline are trimmed, but the space before "end" stays because it is
    // inside the text.
    EXPECT_EQ(text.substr(text.size() - 4), " end");
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos);  // the invalid byte, replaced
}

}  // namespace
}  // namespace node::asr_stream
