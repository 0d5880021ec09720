/*
 * Pins the exact compact JSON that agent messages render to, comparing byte for byte so that a
 * change in key order, spacing or number form fails. A shared table, goldens(), pairs messages
 * with their full expected text and takes its inventory part from the small builders and one
 * shared literal. Two tests walk that table, first through the AgentMessage union and then through
 * the concrete type held in it. The other tests build their own messages for absent optionals,
 * number and text edge cases, nested generic values, a buffer already in use and a large payload.
 * The table is rebuilt on each call, so the tests share no mutable state and can run in any order.
 */
#include "protocol/agent_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace node::protocol {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Must agree with the capabilities object in plain_inventory_text. The controlnet and lora flags
// are not set here, yet the text expects both as false, so the goldens also pin those defaults.
AgentCapabilities plain_capabilities() {
    AgentCapabilities c;
    c.models = {"flux-dev", "asr"};
    c.max_resolution = 2048;
    c.img2img = true;
    return c;
}

// Leaves the accelerators unset, and the shared text expects an empty array for them: an empty
// list is written as [], not dropped like an absent optional.
AgentSystemInfo plain_system() {
    AgentSystemInfo s;
    s.platform = "linux";
    s.architecture = "aarch64";
    return s;
}

AgentRuntimeInfo plain_runtime() {
    AgentRuntimeInfo r;
    r.quor_vane_version = "1.4.0";
    // One model here against two in the capabilities, so the expected text would differ if the two
    // lists were mixed up.
    r.installed_models = {"flux-dev"};
    // The enumerator reaches the wire as the word "reported", not as a number.
    r.inventory_status = ModelInventoryStatus::reported;
    return r;
}

// Holds four members without outer braces and without a comma at either end, so callers can set it
// in the middle of an object. Its capacity part matches AgentCapacity{1, true}, which callers must
// pass themselves, since no builder here supplies it. The adjacent raw literals join with no
// whitespace between them.
constexpr std::string_view plain_inventory_text =
    R"("capabilities":{"models":["flux-dev","asr"],"max_resolution":2048,"controlnet":false,)"
    R"("lora":false,"img2img":true},)"
    R"("system":{"platform":"linux","architecture":"aarch64","accelerators":[]},)"
    R"("runtime":{"quor_vane_version":"1.4.0","installed_models":["flux-dev"],)"
    R"("inventory_status":"reported"},)"
    R"("capacity":{"max_concurrent_jobs":1,"lease_protocol":true})";

// Wraps the shared members in the rest of an object. The head has to end with a comma and the tail
// has to start with a comma or the closing brace. For inventory_update the head is the opening
// brace, the type member and a comma, and the tail is just the closing brace.
std::string with_inventory(std::string_view head, std::string_view tail) {
    return std::string(head) + std::string(plain_inventory_text) + std::string(tail);
}

// One message with its expected rendering. The name is more than a trace label: GoldenTextPerKind
// also compares it with type_word, so it must equal the "type" value inside the text.
struct Golden {
    const char* name;
    AgentMessage message;
    // Owned rather than a pointer to a literal, because some entries are put together at run time.
    std::string text;
};

// Needs at least one entry for each alternative of AgentMessage, or GoldenTextPerKind fails with
// the index of the missing kind. Entries may stand in any order, since the kind is taken from the
// message itself. Most members are given by position, so reordering a struct's fields means
// revisiting the values here.
std::vector<Golden> goldens() {
    using namespace to_relay;
    std::vector<Golden> g;

    // Availability follows the inventory members, so the tail opens with a comma. It is a nested
    // object here, while availability_update below writes the same three values beside "type".
    g.push_back(
        {"auth",
         Auth{"node-studio-18c2f", "Studio", "0.2.3", plain_capabilities(), plain_system(),
              plain_runtime(), AgentCapacity{1, true}, AgentAvailability{"busy", "job-7", "relay"}},
         with_inventory(R"({"type":"auth","device_id":"node-studio-18c2f",)"
                        R"("device_name":"Studio","version":"0.2.3",)",
                        R"(,"availability":{"status":"busy","current_job_id":"job-7",)"
                        R"("source":"relay"}})")});

    g.push_back({"inventory_update",
                 InventoryUpdate{plain_capabilities(), plain_system(), plain_runtime(),
                                 AgentCapacity{1, true}},
                 with_inventory(R"({"type":"inventory_update",)", "}")});

    g.push_back({"availability_update", AvailabilityUpdate{"busy", "job-7", "relay"},
                 R"({"type":"availability_update","status":"busy","current_job_id":"job-7",)"
                 R"("source":"relay"})"});

    // The fifth member is empty, so the text ends right after total_steps.
    g.push_back({"progress", Progress{"job-7", "lease-1", 3, 20, std::nullopt},
                 R"({"type":"progress","job_id":"job-7","lease_id":"lease-1","step":3,)"
                 R"("total_steps":20})"});

    // Success and an error text are set together and both come out: rendering writes the members
    // that are present and does not weigh one against another.
    Result result;
    result.job_id = "job-7";
    result.lease_id = "lease-1";
    result.owner_user_id = "user-1";
    result.success = true;
    result.image_url = "https://cdn.example/out.png";
    result.image_data = "iVBORw0KGgo=";
    result.media_url = "https://cdn.example/out.mp4";
    result.media_data = "AAAA";
    result.content_type = "image/png";
    result.output_kind = "image";
    result.seed = -42;
    result.generation_time_ms = 1834;
    result.error = "none";
    g.push_back({"result", result,
                 R"({"type":"result","job_id":"job-7","lease_id":"lease-1",)"
                 R"("owner_user_id":"user-1","success":true,)"
                 R"("image_url":"https://cdn.example/out.png","image_data":"iVBORw0KGgo=",)"
                 R"("media_url":"https://cdn.example/out.mp4",)"
                 R"("media_data":"AAAA","content_type":"image/png","output_kind":"image",)"
                 R"("seed":-42,"generation_time_ms":1834,"error":"none"})"});

    g.push_back({"tool_progress", ToolProgress{"tool-3", 1, 2, "running plugin"},
                 R"({"type":"tool_progress","tool_id":"tool-3","step":1,"total_steps":2,)"
                 R"("message":"running plugin"})"});

    // The three empty positions leave no key, so in the expected text kind is followed directly by
    // content_type, and bytes closes the object.
    ToolArtifact artifact{
        "report", "document",   std::nullopt, "application/pdf", "https://up.example/a",
        10,       std::nullopt, std::nullopt};
    // The manifest and the summary are generic JSON values and render as nested objects, not as
    // quoted strings.
    g.push_back({"tool_result",
                 ToolResult{"tool-3",
                            "user-1",
                            {artifact},
                            Value(Object{{"ok", true}}),
                            Value(Object{{"pages", 3}})},
                 R"({"type":"tool_result","tool_id":"tool-3","owner_user_id":"user-1",)"
                 R"("artifacts":[{"name":"report","kind":"document",)"
                 R"("content_type":"application/pdf","url":"https://up.example/a","bytes":10}],)"
                 R"("run_manifest":{"ok":true},"summary":{"pages":3}})"});

    g.push_back({"tool_error", ToolError{"tool-3", "user-1", "plugin failed"},
                 R"({"type":"tool_error","tool_id":"tool-3","owner_user_id":"user-1",)"
                 R"("error":"plugin failed"})"});

    // With no owner given, event follows job_id directly.
    g.push_back({"graph_event",
                 GraphEvent{"g-1", std::nullopt, Value(Object{{"kind", "node_started"}})},
                 R"({"type":"graph_event","job_id":"g-1","event":{"kind":"node_started"}})"});

    // A SHA-256 digest in hex is 64 characters long. The expected text below repeats the same
    // expression, so change both together.
    GraphRunArtifact graph_artifact{"out",       "image", "images/out.png",
                                    "image/png", 2048,    std::string(64, 'a')};
    // The nine metrics are given by position, and zero counts are still written. Adjacent literals
    // join before + applies, so the first addition already has a std::string on its right, which
    // it needs to compile.
    g.push_back({"graph_result",
                 GraphResult{"g-1",
                             "user-1",
                             Value(Object{{"run", 1}}),
                             {graph_artifact},
                             GraphExecutionMetrics{100, 2, 3, 4, 10, 2048, 1, 0, 0}},
                 R"({"type":"graph_result","job_id":"g-1","owner_user_id":"user-1",)"
                 R"("run_manifest":{"run":1},)"
                 R"("artifacts":[{"name":"out","kind":"image","path":"images/out.png",)"
                 R"("content_type":"image/png","size_bytes":2048,"sha256":")" +
                     std::string(64, 'a') +
                     R"("}],"metrics":{"bundle_bytes_downloaded":100,"download_ms":2,)"
                     R"("execution_ms":3,"upload_ms":4,"total_ms":10,)"
                     R"("artifact_bytes_uploaded":2048,"artifact_parts_uploaded":1,)"
                     R"("artifact_bytes_reused":0,"artifact_parts_reused":0}})"});

    g.push_back({"graph_error", GraphError{"g-1", std::nullopt, "bundle digest mismatch"},
                 R"({"type":"graph_error","job_id":"g-1","error":"bundle digest mismatch"})"});

    g.push_back({"model_plan_event", ModelPlanEvent{"plan-1", 2, "flux-dev", "downloading", "12%"},
                 R"({"type":"model_plan_event","plan_id":"plan-1","attempt":2,)"
                 R"("model_id":"flux-dev","phase":"downloading","message":"12%"})"});

    // Optional members are decided row by row: the installed row has no error key, while the
    // failed row beside it does.
    g.push_back({"model_plan_result",
                 ModelPlanResult{"plan-1",
                                 2,
                                 {ModelPlanApplyResult{"flux-dev", "installed", std::nullopt},
                                  ModelPlanApplyResult{"sdxl", "failed", "disk full"}},
                                 {"flux-dev"}},
                 R"({"type":"model_plan_result","plan_id":"plan-1","attempt":2,)"
                 R"("results":[{"model_id":"flux-dev","state":"installed"},)"
                 R"({"model_id":"sdxl","state":"failed","error":"disk full"}],)"
                 R"("installed_model_ids":["flux-dev"]})"});

    g.push_back({"chat_response", ChatResponse{"chat-1", "Hello.", 5},
                 R"({"type":"chat_response","chat_id":"chat-1","response":"Hello.",)"
                 R"("tokens_generated":5})"});

    g.push_back({"chat_error", ChatError{"chat-1", "model not installed"},
                 R"({"type":"chat_error","chat_id":"chat-1","error":"model not installed"})"});

    AsrResponse asr;
    asr.asr_id = "asr-1";
    asr.owner_user_id = "user-1";
    asr.text = "hi there";
    asr.language = "en";
    asr.duration_seconds = 1.5;
    // Positions are id, text, start, duration and end. The end is stored data rather than
    // something the renderer works out, so it has to be given.
    asr.token_alignments = std::vector<AsrTokenAlignment>{{7, "hi", 0.0, 0.5, 0.5}};
    // The inner token has no id, so its object starts with text, unlike the token above, which
    // starts with id 7. Whole float values keep a fraction, as in 1.0.
    asr.sentence_alignments = std::vector<AsrSentenceAlignment>{
        {"hi there", 0.0, 1.5, 1.5, {AsrTokenAlignment{std::nullopt, "there", 0.5, 1.0, 1.5}}}};
    g.push_back({"asr_response", asr,
                 R"({"type":"asr_response","asr_id":"asr-1","owner_user_id":"user-1",)"
                 R"("text":"hi there","language":"en","duration_seconds":1.5,)"
                 R"("token_alignments":[{"id":7,"text":"hi","start_seconds":0.0,)"
                 R"("duration_seconds":0.5,"end_seconds":0.5}],)"
                 R"("sentence_alignments":[{"text":"hi there","start_seconds":0.0,)"
                 R"("duration_seconds":1.5,"end_seconds":1.5,)"
                 R"("tokens":[{"text":"there","start_seconds":0.5,"duration_seconds":1.0,)"
                 R"("end_seconds":1.5}]}]})"});

    g.push_back({"asr_error", AsrError{"asr-1", "user-1", "asr_download_failed: 404"},
                 R"({"type":"asr_error","asr_id":"asr-1","owner_user_id":"user-1",)"
                 R"("error":"asr_download_failed: 404"})"});

    // The event is built with type before text but expected with text first, because generic
    // objects come out in key order. Its inner type is plain payload and does not affect the
    // message's own "type", which stays in front.
    g.push_back({"asr_stream_event",
                 AsrStreamEvent{"s-1", Value(Object{{"type", "partial"}, {"text", "hel"}})},
                 R"({"type":"asr_stream_event","session_id":"s-1","event":{"text":"hel",)"
                 R"("type":"partial"}})"});

    g.push_back({"embed_response",
                 EmbedResponse{"e-1", "user-1", "bge-small", 2, {EmbedDataRow{0, {0.25, -1.0}}}},
                 R"({"type":"embed_response","embed_id":"e-1","owner_user_id":"user-1",)"
                 R"("model":"bge-small","dimensions":2,)"
                 R"("data":[{"index":0,"embedding":[0.25,-1.0]}]})"});

    g.push_back({"embed_error", EmbedError{"e-1", std::nullopt, "no texts"},
                 R"({"type":"embed_error","embed_id":"e-1","error":"no texts"})"});

    // Just the two members set here appear in the telemetry object, and the load keeps its
    // fraction as 12.0.
    AgentTelemetry t;
    t.sampled_at = "2026-01-02T03:04:05Z";
    t.cpu_load_percent = 12.0;
    // The timestamp is larger than 32 bits can hold, so a narrower member would show up as
    // different digits.
    g.push_back({"ping", Ping{1700000000000, t},
                 R"({"type":"ping","timestamp_ms":1700000000000,)"
                 R"("telemetry":{"sampled_at":"2026-01-02T03:04:05Z","cpu_load_percent":12.0}})"});
    return g;
}

// Every kind renders to its exact compact text: "type" first, then its members in table order.
TEST(AgentMessageRender, GoldenTextPerKind) {
    auto cases = goldens();
    // Sized from the variant itself, so adding an alternative without a golden leaves its flag
    // false and fails the loop at the end.
    std::vector<bool> kinds_seen(std::variant_size_v<AgentMessage>, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.message), c.text);
        EXPECT_EQ(type_word(c.message), c.name);
        kinds_seen[c.message.index()] = true;
    }
    for (std::size_t i = 0; i < kinds_seen.size(); ++i)
        EXPECT_TRUE(kinds_seen[i]) << "kind " << i;
}

// A single variant renders exactly as the same message held in the union.
TEST(AgentMessageRender, SingleVariantMatchesUnion) {
    // The temporary vector is bound to the loop's range and lives until the loop ends, so
    // references to its elements stay valid.
    for (const auto& c : goldens()) {
        SCOPED_TRACE(c.name);
        // The visitor receives the held alternative by its concrete type, so render is called with
        // that type and not with the variant.
        std::visit([&](const auto& m) { EXPECT_EQ(render(m), c.text); }, c.message);
    }
}

// Appending keeps what the buffer already holds and adds the message whole, with no separator.
TEST(AgentMessageRender, AppendsToExistingBuffer) {
    std::string buffer = "head:";
    // This call passes a concrete message and the next one the union, so both ways into render_to
    // are shown to append. Clearing the buffer in either would lose the "head:" prefix.
    render_to(buffer, to_relay::AsrStreamEvent{"s-1", Value(Object{{"type", "final"}})});
    render_to(buffer, AgentMessage(to_relay::ChatError{"c", "x"}));
    EXPECT_EQ(buffer,
              R"(head:{"type":"asr_stream_event","session_id":"s-1","event":{"type":"final"}})"
              R"({"type":"chat_error","chat_id":"c","error":"x"})");
}

// Absent optional members leave no key and no null behind, whatever kind carries them.
TEST(AgentMessageRender, AbsentOptionalsAreLeftOut) {
    struct Case {
        const char* name;
        AgentMessage message;
        const char* text;
    };
    // Different forms of "nothing" are kept apart. An empty optional drops its key, a present null
    // Value or a default one writes null, and a present empty list writes []. Plain members are
    // written even at their defaults, as with success false or the nine zero metrics. Members not
    // named in a designated initializer take their defaults.
    const Case cases[] = {
        {"failed job, nothing set", to_relay::Result{.job_id = "j"},
         R"({"type":"result","job_id":"j","success":false})"},
        {"failed job with error", to_relay::Result{.job_id = "j", .error = "engine crashed"},
         R"({"type":"result","job_id":"j","success":false,"error":"engine crashed"})"},
        {"availability without job", to_relay::AvailabilityUpdate{"online", std::nullopt, "node"},
         R"({"type":"availability_update","status":"online","source":"node"})"},
        {"ping without telemetry", to_relay::Ping{17, std::nullopt},
         R"({"type":"ping","timestamp_ms":17})"},
        {"progress never carries a preview",
         to_relay::Progress{"j", std::nullopt, 0, 4, std::nullopt},
         R"({"type":"progress","job_id":"j","step":0,"total_steps":4})"},
        {"tool result without artifacts or manifest",
         to_relay::ToolResult{"t", std::nullopt, {}, std::nullopt, std::nullopt},
         R"({"type":"tool_result","tool_id":"t","artifacts":[]})"},
        {"present null manifest is written",
         to_relay::ToolResult{"t", std::nullopt, {}, Value(nullptr), std::nullopt},
         R"({"type":"tool_result","tool_id":"t","artifacts":[],"run_manifest":null})"},
        {"graph result with null manifest and nothing uploaded",
         to_relay::GraphResult{"g", std::nullopt, Value(), {}, {}},
         R"({"type":"graph_result","job_id":"g","run_manifest":null,"artifacts":[],)"
         R"("metrics":{"bundle_bytes_downloaded":0,)"
         R"("download_ms":0,"execution_ms":0,"upload_ms":0,"total_ms":0,)"
         R"("artifact_bytes_uploaded":0,"artifact_parts_uploaded":0,)"
         R"("artifact_bytes_reused":0,"artifact_parts_reused":0}})"},
        {"model plan result, empty lists", to_relay::ModelPlanResult{"p", 0, {}, {}},
         R"({"type":"model_plan_result","plan_id":"p","attempt":0,"results":[],)"
         R"("installed_model_ids":[]})"},
        {"model plan event, bare",
         to_relay::ModelPlanEvent{"p", 1, std::nullopt, "done", std::nullopt},
         R"({"type":"model_plan_event","plan_id":"p","attempt":1,"phase":"done"})"},
        {"asr response, absent alignments", to_relay::AsrResponse{.asr_id = "a", .text = ""},
         R"({"type":"asr_response","asr_id":"a","text":""})"},
        {"asr response, present empty alignments",
         to_relay::AsrResponse{.asr_id = "a",
                               .text = "x",
                               .token_alignments = std::vector<AsrTokenAlignment>{},
                               .sentence_alignments = std::vector<AsrSentenceAlignment>{}},
         R"({"type":"asr_response","asr_id":"a","text":"x","token_alignments":[],)"
         R"("sentence_alignments":[]})"},
        {"embed response, bare",
         to_relay::EmbedResponse{"e", std::nullopt, std::nullopt, std::nullopt, {}},
         R"({"type":"embed_response","embed_id":"e","data":[]})"},
        {"chat response without count", to_relay::ChatResponse{"c", "ok", std::nullopt},
         R"({"type":"chat_response","chat_id":"c","response":"ok"})"},
        {"tool progress without message", to_relay::ToolProgress{"t", 0, 1, std::nullopt},
         R"({"type":"tool_progress","tool_id":"t","step":0,"total_steps":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.message), c.text);
    }
}

// The hello without availability has every other member, in table order, and no availability key.
TEST(AgentMessageRender, AuthWithoutAvailability) {
    // Same inventory as the auth golden, but the tail is only the closing brace: with availability
    // gone, no comma may remain after capacity.
    to_relay::Auth auth{"d",
                        "n",
                        "v",
                        plain_capabilities(),
                        plain_system(),
                        plain_runtime(),
                        AgentCapacity{1, true},
                        std::nullopt};
    EXPECT_EQ(
        render(auth),
        with_inventory(R"({"type":"auth","device_id":"d","device_name":"n","version":"v",)", "}"));
}

// Float members take the shortest form that reads back, with the plain form between 1e-5 and 1e16.
TEST(AgentMessageRender, FloatForms) {
    struct Case {
        double value;
        const char* text;
    };
    // Both edges of the plain range are covered: 0.00001 is still plain and 0.000001 becomes 1e-6,
    // while 1e15 is plain and 1e16 becomes 1e+16. Positive exponents carry a plus sign, and
    // negative ones are not padded with zeros. The sum 0.1 + 0.2 needs 17 digits to read back as
    // the same double. JSON has no NaN or infinity, so those become null.
    const Case cases[] = {
        {0.5, "0.5"},
        {2.0, "2.0"},
        {1e-7, "1e-7"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {2.5e16, "2.5e+16"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The optional is set in each case, so a NaN still writes its key with null, which differs
        // from an absent duration that writes no key.
        to_relay::AsrResponse m{.asr_id = "a", .text = "", .duration_seconds = c.value};
        EXPECT_EQ(render(m), std::string(R"({"type":"asr_response","asr_id":"a","text":"",)"
                                         R"("duration_seconds":)") +
                                 c.text + "}");
    }
}

// Texts escape the quote, the backslash and control characters only; slash, DEL and non-ASCII stay.
TEST(AgentMessageRender, TextEscapes) {
    to_relay::ChatResponse m{"c", "say \"hi\" \\ now\nx\x01y\tz\b\f\r/\x7f\xc3\xa9", std::nullopt};
    // An ordinary literal, so the C++ escapes stack on the JSON ones: four backslashes here are
    // two in the output and stand for one in the message.
    EXPECT_EQ(render(m),
              "{\"type\":\"chat_response\",\"chat_id\":\"c\",\"response\":"
              "\"say \\\"hi\\\" \\\\ now\\nx\\u0001y\\tz\\b\\f\\r/\x7f\xc3\xa9\"}");
}

// Integers are plain digits at their extremes: u64 max, i64 min, u32 max.
TEST(AgentMessageRender, IntegerExtremes) {
    // Both values lie beyond 2^53, so passing them through a double would not keep every digit in
    // general; the unsigned maximum, 2^64 - 1, would round to 2^64.
    to_relay::Result r{.job_id = "j",
                       .seed = std::numeric_limits<std::int64_t>::min(),
                       .generation_time_ms = std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(render(r), R"({"type":"result","job_id":"j","success":false,)"
                         R"("seed":-9223372036854775808,)"
                         R"("generation_time_ms":18446744073709551615})");
    // 4294967295 is 2^32 - 1, which would come out as -1 if it were handled as a signed 32-bit
    // number.
    to_relay::Progress p{"j", std::nullopt, 4294967295u, 4294967295u, std::nullopt};
    EXPECT_EQ(render(p), R"({"type":"progress","job_id":"j","step":4294967295,)"
                         R"("total_steps":4294967295})");
}

// A generic value inside a message comes out with its object keys in ascending byte order, at
// every depth, and numbers keep their class (integers as digits, floats in float form).
TEST(AgentMessageRender, GenericValuesInKeyOrder) {
    // Keys arrive as z, b, A and leave as A, b, z, because uppercase letters have lower byte
    // values than lowercase ones. Array elements keep their order, so 3 stays ahead of the object.
    // Written with an exponent, 1e3 is a float and comes out as 1000.0, while 3 and -2 stay plain
    // digits.
    auto event = json::parse_value(R"({"z":1,"b":{"y":[3,{"d":1e3,"c":-2}],"a":null},"A":1.5})");
    // Stops the test on a parse failure, before event is dereferenced below.
    ASSERT_TRUE(event) << event.error().message();
    to_relay::GraphEvent m{"g", "u", *event};
    EXPECT_EQ(render(m), R"({"type":"graph_event","job_id":"g","owner_user_id":"u",)"
                         R"("event":{"A":1.5,"b":{"a":null,"y":[3,{"c":-2,"d":1000.0}]},"z":1}})");
}

// A large inline image goes out whole, in one text, exactly once.
TEST(AgentMessageRender, LargeInlineData) {
    // 307200 bytes of a letter that needs no escaping, so the payload takes up the same length in
    // the output as in the message.
    std::string data(300 * 1024, 'A');
    to_relay::Result r{
        .job_id = "j", .success = true, .image_data = data, .content_type = "image/png"};
    std::string text = render(r);
    // The expected size is the payload plus the same message with an empty image_data. Together
    // with the search below, this rules out a cut, split or repeated payload without printing a
    // huge text on failure.
    EXPECT_EQ(text.size(), data.size() + std::string_view(R"({"type":"result","job_id":"j",)"
                                                          R"("success":true,"image_data":"",)"
                                                          R"("content_type":"image/png"})")
                                             .size());
    EXPECT_NE(text.find(data), std::string::npos);
}

}  // namespace
}  // namespace node::protocol
