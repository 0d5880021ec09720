/*
 * Checks how request records are read from JSON and how a tool request is written back as text.
 * Most tests are tables: check_all hands each input to read_line, which parses it, maps it to the
 * record type and renders the outcome, so one string comparison covers either the whole record or
 * the exact failure text. A few tests read a record directly and compare its typed members
 * instead. The last two go the other way and compare the output of tool_request_json byte for
 * byte. The tests share no mutable state, so their order does not matter.
 */
#include "protocol/request_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "protocol/probe_render.hpp"

namespace node::protocol {
namespace {

// Reads a record from a text the way a message reads it from a set-aside member (no positions),
// and renders it with every member, none as null: "ok {...}" or "err <text>".
template <typename T>
std::string read_line(std::string_view text) {
    auto node = json::parse(text);
    // A text that is not JSON at all gets a prefix of its own, neither "ok " nor "err ", so a slip
    // in a table row cannot pass for an expected record failure.
    if (!node)
        return "bad test input: " + node.error().message();
    auto record = json::read<T>(*node);
    if (!record)
        return "err " + record.error().message();
    std::string out;
    json::Writer w(out);
    // For a record, render_value writes the braces as well as the members, while render_members
    // would write only keys and values.
    probe::render_value(w, *record);
    return "ok " + out;
}

// The unnamed namespace keeps this type apart from the Case of the server message tests, which has
// other members, when both are linked into one program.
struct Case {
    std::string text;
    // Compared as a whole, so member order, null members and the wording of a failure all count.
    std::string expected;
};

// T does not appear in the parameters and cannot be deduced, so each caller names it. EXPECT_EQ
// lets the remaining rows run after a mismatch, and the added input text tells which row failed.
template <typename T>
void check_all(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(read_line<T>(c.text), c.expected) << "input: " << c.text;
}

// The rendering of a job given only prompt "p", width 1 and height 2: kind falls back to image,
// steps to 0, and the other members are none. Several tables expect it, so a new member of
// JobRequest has to be added here in its declared place.
constexpr const char* plain_image_job =
    R"(ok {"kind":"image","prompt":"p","negative_prompt":null,"width":1,"height":2,"steps":0,"seed":null,)"
    R"("input_image_url":null,"input_image_data":null,"input_strength":null,"reference_image_urls":null,)"
    R"("model":null,"duration_seconds":null,"fps":null,"num_frames":null,"lyrics":null})";

// The job kind: a word, or an object whose single member names it and holds null or {}.
TEST(JobRequestRecord, KindReading) {
    // Starts with a comma and closes the object, so each row writes only the opening brace and its
    // kind member: `{"kind":"image"` plus this gives a complete job text.
    const std::string rest = R"(,"prompt":"p","width":1,"height":2})";
    // An absent kind means image, but a null one is a type failure. Words are matched with their
    // case, in both the plain and the object form. An object with no member and one with two fail
    // with the same text, because exactly one key is required; only then does the value under that
    // key count, where 1 and a non-empty map are refused.
    check_all<JobRequest>({
        {R"({"prompt":"p","width":1,"height":2})", plain_image_job},
        {R"({"kind":"image")" + rest, plain_image_job},
        {R"({"kind":{"image":null})" + rest, plain_image_job},
        {R"({"kind":{"image":{}})" + rest, plain_image_job},
        {R"({"kind":null)" + rest, "err invalid type: null, expected string or map"},
        {R"({"kind":"Image")" + rest,
         "err unknown variant `Image`, expected one of `image`, `music`, `video`"},
        {R"({"kind":{"Video":null})" + rest,
         "err unknown variant `Video`, expected one of `image`, `music`, `video`"},
        {R"({"kind":{})" + rest, "err invalid value: map, expected map with a single key"},
        {R"({"kind":{"video":null,"music":null})" + rest,
         "err invalid value: map, expected map with a single key"},
        {R"({"kind":{"video":1})" + rest, "err invalid type: integer `1`, expected unit"},
        {R"({"kind":{"video":{"a":1}})" + rest, "err invalid type: map, expected unit"},
        {R"({"kind":5)" + rest, "err invalid type: integer `5`, expected string or map"},
        {R"({"kind":["video"])" + rest, "err invalid type: sequence, expected string or map"},
    });
    // The successful rows above all yield image, so these reads show that the other two words
    // reach their own enumerators, video by the object form and music by the plain word. The
    // parsed temporary lives until the end of the full expression, long enough for the read.
    auto video = json::read<JobRequest>(
        *json::parse(R"({"kind":{"video":null},"prompt":"p","width":1,"height":2})"));
    ASSERT_TRUE(video.ok());
    EXPECT_EQ(video->kind, JobKind::video);
    auto music = json::read<JobRequest>(
        *json::parse(R"({"kind":"music","prompt":"p","width":1,"height":2})"));
    ASSERT_TRUE(music.ok());
    EXPECT_EQ(music->kind, JobKind::music);
}

// Integer members take only integers in range; float members take any number.
TEST(JobRequestRecord, NumberMembers) {
    // The wording separates two failures: a number of the wrong form is an "invalid type", an
    // integer outside the range an "invalid value". So 512.0 and 2e1 (shown as 20.0) are refused
    // although they are whole, while -1 and 9223372036854775808, one above the largest i64, fail
    // by range. A bad list element is reported by the element's own expectation, not the list's.
    check_all<JobRequest>({
        {R"({"prompt":"p","width":512.0,"height":2})",
         "err invalid type: floating point `512.0`, expected u32"},
        {R"({"prompt":"p","width":-1,"height":2})",
         "err invalid value: integer `-1`, expected u32"},
        {R"({"prompt":"p","width":1,"height":2,"steps":2e1})",
         "err invalid type: floating point `20.0`, expected u32"},
        {R"({"prompt":"p","width":1,"height":2,"seed":9223372036854775808})",
         "err invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"prompt":"p","width":1,"height":2,"fps":"24"})",
         R"(err invalid type: string "24", expected u32)"},
        {R"({"prompt":"p","width":1,"height":2,"duration_seconds":true})",
         "err invalid type: boolean `true`, expected f64"},
        {R"({"prompt":"p","width":1,"height":2,"reference_image_urls":[1]})",
         "err invalid type: integer `1`, expected a string"},
    });
    // Takes the accepted edges: the lowest i64, the highest u32 (4294967295), and integer literals
    // for the two floating point members.
    auto job = json::read<JobRequest>(*json::parse(
        R"({"prompt":"p","width":1,"height":2,"input_strength":1,"duration_seconds":10,)"
        R"("seed":-9223372036854775808,"num_frames":4294967295})"));
    ASSERT_TRUE(job.ok()) << job.error().message();
    // An empty optional never equals a value, so these comparisons also prove that the members
    // were filled.
    EXPECT_EQ(job->input_strength, 1.0f);
    EXPECT_EQ(job->duration_seconds, 10.0);
    EXPECT_EQ(job->seed, INT64_MIN);
    EXPECT_EQ(job->num_frames, 4294967295u);
    auto f32 = json::read<JobRequest>(
        *json::parse(R"({"prompt":"p","width":1,"height":2,"input_strength":0.1})"));
    ASSERT_TRUE(f32.ok());
    // The f suffix matters: 0.1f widened to double is about 0.10000000149, which does not equal
    // the double 0.1.
    EXPECT_EQ(f32->input_strength, 0.1f);  // the nearest 32-bit value
}

// Members convert as met; absent required ones are named in declared order afterwards.
TEST(JobRequestRecord, FailureOrder) {
    // `{"height":2}` lacks both prompt and width, and prompt is named because it is declared
    // first. `{"width":"x"}` lacks prompt too, yet the bad width is reported, since it is met
    // before absence is checked. Unknown names are skipped, and "Prompt" with a capital is one of
    // them, so its integer value does no harm.
    check_all<JobRequest>({
        {R"({"height":2})", "err missing field `prompt`"},
        {R"({"prompt":"p","height":2})", "err missing field `width`"},
        {R"({"prompt":"p","width":2})", "err missing field `height`"},
        {R"({"width":"x"})", R"(err invalid type: string "x", expected u32)"},
        {R"({"prompt":"a","prompt":"b","width":1,"height":2})", "err duplicate field `prompt`"},
        {R"({"type":"job","Prompt":1,"prompt":"p","width":1,"height":2})", plain_image_job},
        {R"("p")", R"(err invalid type: string "p", expected struct JobRequest)"},
        {"null", "err invalid type: null, expected struct JobRequest"},
    });
}

// The array form: members by position; the first required member without an element is named by
// its position.
TEST(JobRequestRecord, ArrayForm) {
    // The reported length is a zero-based position, not the number of elements given.
    // `["image","p"]` has two elements but reports 3: negative_prompt at 2 may be left out, and
    // width at 3 is the first that may not. `[]` reports 1 because kind at 0 has a default. When
    // there are too many elements, the number is the real count, 17 against 16.
    check_all<JobRequest>({
        {R"(["image"])", "err invalid length 1, expected struct JobRequest with 16 elements"},
        {R"(["image","p"])", "err invalid length 3, expected struct JobRequest with 16 elements"},
        {R"(["image","p",null,1])",
         "err invalid length 4, expected struct JobRequest with 16 elements"},
        {R"([])", "err invalid length 1, expected struct JobRequest with 16 elements"},
        {R"(["image","p",null,1,2])", plain_image_job},
        {R"(["image","p",null,1,2,0,null,null,null,null,null,null,null,null,null,null])",
         plain_image_job},
        {R"(["image","p",null,1,2,0,null,null,null,null,null,null,null,null,null,null,null])",
         "err invalid length 17, expected 16 elements in sequence"},
        {R"([null,"p",null,1,2])", "err invalid type: null, expected string or map"},
    });
}

TEST(ChatMessageRecord, ObjectAndArrayForms) {
    // Only image_url, the last member, may be left out of the array form; `["user"]` stops at
    // position 1, content.
    check_all<ChatMessage>({
        {R"({"role":"user","content":"hi"})",
         R"(ok {"role":"user","content":"hi","image_url":null})"},
        {R"(["user","hi","https://i"])",
         R"(ok {"role":"user","content":"hi","image_url":"https://i"})"},
        {R"({"content":"hi"})", "err missing field `role`"},
        {R"({"role":"user"})", "err missing field `content`"},
        {R"(["user"])", "err invalid length 1, expected struct ChatMessage with 3 elements"},
        {R"(5)", "err invalid type: integer `5`, expected struct ChatMessage"},
    });
}

TEST(AsrRequestRecord, DefaultsAndForms) {
    // A default stands in only for an absent member: task and max_tokens refuse null, whereas
    // language is optional and takes it as none. With only the URL given, the object and the array
    // form yield the same record.
    check_all<AsrRequest>({
        {R"({"audio_url":"https://a"})",
         R"(ok {"audio_url":"https://a","language":null,"task":"transcribe","max_tokens":0})"},
        {R"(["https://a"])",
         R"(ok {"audio_url":"https://a","language":null,"task":"transcribe","max_tokens":0})"},
        {R"(["https://a","fr","translate",64])",
         R"(ok {"audio_url":"https://a","language":"fr","task":"translate","max_tokens":64})"},
        {R"({"audio_url":"https://a","task":null})", "err invalid type: null, expected a string"},
        {R"({"audio_url":"https://a","max_tokens":null})", "err invalid type: null, expected u32"},
        {R"({"language":"fr"})", "err missing field `audio_url`"},
        {R"([])", "err invalid length 0, expected struct AsrRequest with 4 elements"},
        {R"(true)", "err invalid type: boolean `true`, expected struct AsrRequest"},
    });
}

TEST(EmbedRequestRecord, RequiredMembers) {
    // An empty texts list counts as present, so `{"texts":[]}` fails on model instead. In the
    // array form the outer brackets are the record and the inner ones the texts, which makes
    // `[["a"]]` a record with one element.
    check_all<EmbedRequest>({
        {R"({"texts":["a"],"model":"m"})", R"(ok {"texts":["a"],"model":"m","max_tokens":0})"},
        {R"({"model":"m"})", "err missing field `texts`"},
        {R"({"texts":[]})", "err missing field `model`"},
        {R"({"texts":"a","model":"m"})", R"(err invalid type: string "a", expected a sequence)"},
        {R"([["a"]])", "err invalid length 1, expected struct EmbedRequest with 3 elements"},
        {R"([["a"],"m",1,2])", "err invalid length 4, expected 3 elements in sequence"},
        {R"("x")", R"(err invalid type: string "x", expected struct EmbedRequest)"},
    });
}

// inputs and options hold null when absent or null; assets is a list, never none.
TEST(ToolRequestRecord, GenericMembersAndAssets) {
    // Repeated keys are a failure only among a record's own members. Inside a generic value the
    // last one wins, so `{"b":1,"a":2,"b":3}` is held as a = 2, b = 3.
    check_all<ToolRequest>({
        {R"({"plugin":"p","command":"c"})",
         R"(ok {"plugin":"p","command":"c","inputs":null,"options":null,"assets":[]})"},
        {R"({"plugin":"p","command":"c","inputs":null,"options":{"b":1,"a":2,"b":3}})",
         R"(ok {"plugin":"p","command":"c","inputs":null,"options":{"a":2,"b":3},"assets":[]})"},
        {R"({"plugin":"p","command":"c","assets":null})",
         "err invalid type: null, expected a sequence"},
        {R"({"command":"c"})", "err missing field `plugin`"},
        {R"({"plugin":"p"})", "err missing field `command`"},
        {R"(["p"])", "err invalid length 1, expected struct ToolRequest with 5 elements"},
        {R"(["p","c"])",
         R"(ok {"plugin":"p","command":"c","inputs":null,"options":null,"assets":[]})"},
        {R"(7)", "err invalid type: integer `7`, expected struct ToolRequest"},
        {R"({"plugin":"p","command":"c","assets":[5]})",
         "err invalid type: integer `5`, expected struct ToolInputAsset"},
    });
}

TEST(ToolInputAssetRecord, EveryMemberOptional) {
    const std::string none =
        R"(ok {"name":null,"url":null,"path":null,"content_type":null,"metadata":null})";
    // Six nulls still fail: the length limit of five holds even when the surplus element carries
    // nothing.
    check_all<ToolInputAsset>({
        {"[]", none},
        {"{}", none},
        {R"({"metadata":null})", none},
        {R"({"url":"https://u","metadata":[1]})",
         R"(ok {"name":null,"url":"https://u","path":null,"content_type":null,"metadata":[1]})"},
        {R"([null,null,null,null,null,null])",
         "err invalid length 6, expected 5 elements in sequence"},
        {R"({"url":1})", "err invalid type: integer `1`, expected a string"},
    });
}

TEST(GraphBundleFileRecord, AllMembersRequired) {
    // 18446744073709551615 is the largest u64 and must come back digit for digit; passing through
    // a double would round it up to 18446744073709551616. Each "missing field" row drops exactly
    // one member, which proves each of the four required by itself. The repeated path is reported
    // before the absent members.
    check_all<GraphBundleFile>({
        {R"({"path":"p","url":"u","sha256":"s","size_bytes":18446744073709551615})",
         R"(ok {"path":"p","url":"u","sha256":"s","size_bytes":18446744073709551615})"},
        {R"({"path":"p","url":"u","sha256":"s","size_bytes":-1})",
         "err invalid value: integer `-1`, expected u64"},
        {R"({"path":"p","url":"u","sha256":"s","size_bytes":1.5})",
         "err invalid type: floating point `1.5`, expected u64"},
        {R"({"url":"u","sha256":"s","size_bytes":1})", "err missing field `path`"},
        {R"({"path":"p","sha256":"s","size_bytes":1})", "err missing field `url`"},
        {R"({"path":"p","url":"u","size_bytes":1})", "err missing field `sha256`"},
        {R"({"path":"p","url":"u","sha256":"s"})", "err missing field `size_bytes`"},
        {R"(["p","u","s"])",
         "err invalid length 3, expected struct GraphBundleFile with 4 elements"},
        {R"({"path":"p","path":"q"})", "err duplicate field `path`"},
        {R"("p")", R"(err invalid type: string "p", expected struct GraphBundleFile)"},
    });
}

// "request.json": all five members always, indented by two spaces, no final newline.
TEST(ToolRequestJson, MinimalRequest) {
    // Only the two texts are set, so the rest of the output shows what a default-constructed
    // request holds.
    ToolRequest r;
    r.plugin = "p";
    r.command = "c";
    EXPECT_EQ(tool_request_json(r),
              "{\n"
              "  \"plugin\": \"p\",\n"
              "  \"command\": \"c\",\n"
              "  \"inputs\": null,\n"
              "  \"options\": null,\n"
              "  \"assets\": []\n"
              "}");
}

// Assets write all their members, none as null; generic values come out in key order with the
// last repeated key kept and floats in their shortest form; texts escape only what JSON requires.
TEST(ToolRequestJson, AssetsGenericValuesAndEscapes) {
    // The raw literal leaves the backslashes to the JSON parser, so plugin really holds a quote, a
    // backslash and two control characters, followed by an unescaped é.
    auto r = json::read<ToolRequest>(
        *json::parse(R"({"plugin":"q\"\\\u0001\u001fé","command":"run",)"
                     R"("inputs":{"b":1,"a":{"y":[],"x":{}},"b":1e2},"options":[0.5,-7],)"
                     R"("assets":[{"url":"https://h/x"}]})"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(tool_request_json(*r),
              "{\n"
              "  \"plugin\": \"q\\\"\\\\\\u0001\\u001fé\",\n"
              "  \"command\": \"run\",\n"
              "  \"inputs\": {\n"
              "    \"a\": {\n"
              "      \"x\": {},\n"
              "      \"y\": []\n"
              "    },\n"
              "    \"b\": 100.0\n"
              "  },\n"
              "  \"options\": [\n"
              "    0.5,\n"
              "    -7\n"
              "  ],\n"
              "  \"assets\": [\n"
              "    {\n"
              "      \"name\": null,\n"
              "      \"url\": \"https://h/x\",\n"
              "      \"path\": null,\n"
              "      \"content_type\": null,\n"
              "      \"metadata\": null\n"
              "    }\n"
              "  ]\n"
              "}");
}

}  // namespace
}  // namespace node::protocol
