/*
 * Checks how declared structs are read from JSON and written back, with exact failure texts. Each
 * struct is tied to its JSON names by a NODE_JSON_RECORD line, whose order also sets the array
 * positions and the writing order. Reading takes two routes: parse builds a document that read,
 * read_elements or read_members then turns into a record, while read_text goes straight from the
 * text and adds a line and column to failures. Writing goes through to_text, or through a Writer
 * when a message puts its own member first. The tests share no state beyond these declarations, so
 * moving a member or changing its rule changes the expected texts.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace node::core::json {
namespace {

// Records shaped like the relay's and the engine's, declared the way the protocol declares them.

enum class JobKind { image, music, video };
// Words pair with enumerators by position, so both lists must keep the same order. The order also
// shows in the failure text for an unknown word, "expected one of `image`, `music`, `video`".
NODE_JSON_WORDS(JobKind, "image", "music", "video")

struct JobRequest {
    // This initializer is what a job without a kind reads as, because the member is declared
    // with_default and no separate default value.
    JobKind kind = JobKind::image;
    std::string prompt;
    std::optional<std::string> negative_prompt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t steps = 0;
    std::optional<std::int64_t> seed;
    std::optional<std::string> input_image_url;
    std::optional<std::string> input_image_data;
    // Read at float precision: an integer is accepted, and a number beyond the float range becomes
    // infinity instead of failing.
    std::optional<float> input_strength;
    std::optional<std::vector<std::string>> reference_image_urls;
    std::optional<std::string> model;
    std::optional<double> duration_seconds;
    std::optional<std::uint32_t> fps;
    std::optional<std::uint32_t> num_frames;
    std::optional<std::string> lyrics;
};
// The position here is the index in the array form. The last required member is height at index 4,
// so five elements are enough, as in ["image","p",null,1,1], and the eleven after it may be left
// out.
NODE_JSON_RECORD(JobRequest, "struct JobRequest", with_default("kind", &JobRequest::kind),
                 required("prompt", &JobRequest::prompt),
                 optional("negative_prompt", &JobRequest::negative_prompt),
                 required("width", &JobRequest::width), required("height", &JobRequest::height),
                 with_default("steps", &JobRequest::steps), optional("seed", &JobRequest::seed),
                 optional("input_image_url", &JobRequest::input_image_url),
                 optional("input_image_data", &JobRequest::input_image_data),
                 optional("input_strength", &JobRequest::input_strength),
                 optional("reference_image_urls", &JobRequest::reference_image_urls),
                 optional("model", &JobRequest::model),
                 optional("duration_seconds", &JobRequest::duration_seconds),
                 optional("fps", &JobRequest::fps), optional("num_frames", &JobRequest::num_frames),
                 optional("lyrics", &JobRequest::lyrics))

// A message variant: its failure texts name the union.
struct Job {
    std::string job_id;
    std::optional<std::string> lease_id;
    std::string client_id;
    std::string owner_user_id;
    std::string upload_url;
    bool direct_image = false;
    JobRequest request;
};
// An optional member takes null as none, but a with_default member takes null as a wrong type. A
// null lease_id therefore passes while a null client_id fails, though either name may be absent.
NODE_JSON_RECORD(Job, "struct variant ServerMessage::Job", required("job_id", &Job::job_id),
                 optional("lease_id", &Job::lease_id), with_default("client_id", &Job::client_id),
                 required("owner_user_id", &Job::owner_user_id),
                 required("upload_url", &Job::upload_url),
                 with_default("direct_image", &Job::direct_image),
                 required("request", &Job::request))

struct Cancel {
    std::string job_id;
};
NODE_JSON_RECORD(Cancel, "struct variant ServerMessage::Cancel",
                 required("job_id", &Cancel::job_id))

struct InventoryRequest {};
// A record with no members still checks its shape: any names in an object are skipped as unknown,
// while an array must be empty.
NODE_JSON_RECORD(InventoryRequest, "struct variant ServerMessage::InventoryRequest")

struct ModelPlanRequest {
    std::string plan_id;
    std::uint32_t attempt = 0;
    std::vector<std::string> model_ids;
    // Absence reads as false; an explicit null or 1 is refused, so nothing but a JSON boolean can
    // set it.
    bool accept_model_licenses = false;
};
NODE_JSON_RECORD(ModelPlanRequest, "struct variant ServerMessage::ModelPlanRequest",
                 required("plan_id", &ModelPlanRequest::plan_id),
                 required("attempt", &ModelPlanRequest::attempt),
                 required("model_ids", &ModelPlanRequest::model_ids),
                 with_default("accept_model_licenses", &ModelPlanRequest::accept_model_licenses))

struct AsrRequest {
    std::string audio_url;
    std::optional<std::string> language;
    std::string task;
    std::uint32_t max_tokens = 0;
};
// The third argument gives task a default for reading alone: reading ["u"] yields "transcribe",
// whereas an AsrRequest built in code starts with an empty task.
NODE_JSON_RECORD(AsrRequest, "struct AsrRequest", required("audio_url", &AsrRequest::audio_url),
                 optional("language", &AsrRequest::language),
                 with_default("task", &AsrRequest::task, "transcribe"),
                 with_default("max_tokens", &AsrRequest::max_tokens))

struct ToolInputAsset {
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::optional<std::string> path;
    std::optional<std::string> content_type;
    std::optional<Value> metadata;
};
// With write_null each empty member is written as null instead of being left out. As all members
// are optional, {} and [] both read as an asset with nothing set.
NODE_JSON_RECORD(ToolInputAsset, "struct ToolInputAsset",
                 optional("name", &ToolInputAsset::name).write_null(),
                 optional("url", &ToolInputAsset::url).write_null(),
                 optional("path", &ToolInputAsset::path).write_null(),
                 optional("content_type", &ToolInputAsset::content_type).write_null(),
                 optional("metadata", &ToolInputAsset::metadata).write_null())

struct ToolRequest {
    std::string plugin;
    std::string command;
    // A default Value is JSON null, so absent inputs read as null and an unset one is written as
    // null.
    Value inputs;
    Value options;
    std::vector<ToolInputAsset> assets;
};
NODE_JSON_RECORD(ToolRequest, "struct ToolRequest", required("plugin", &ToolRequest::plugin),
                 required("command", &ToolRequest::command),
                 with_default("inputs", &ToolRequest::inputs),
                 with_default("options", &ToolRequest::options),
                 with_default("assets", &ToolRequest::assets))

struct AsrTokenAlignment {
    std::optional<std::uint32_t> id;
    std::string text;
    double start_seconds = 0;
    double duration_seconds = 0;
    double end_seconds = 0;
};
// An object may leave id out, but an array must fill its slot, with null when there is no id.
// [null,"a",0,1,1] reads, while ["a",0,1,1] takes "a" for the id and fails as a wrong type for
// u32.
NODE_JSON_RECORD(AsrTokenAlignment, "struct AsrTokenAlignment",
                 optional("id", &AsrTokenAlignment::id).position_required(),
                 required("text", &AsrTokenAlignment::text),
                 required("start_seconds", &AsrTokenAlignment::start_seconds),
                 required("duration_seconds", &AsrTokenAlignment::duration_seconds),
                 required("end_seconds", &AsrTokenAlignment::end_seconds))

struct AsrSentenceAlignment {
    std::string text;
    double start_seconds = 0;
    double duration_seconds = 0;
    double end_seconds = 0;
    std::vector<AsrTokenAlignment> tokens;
};
// The list of tokens may be empty but not absent: ["s",0,1,1,[]] reads, while ["s",0,1,1] fails
// with length 4.
NODE_JSON_RECORD(AsrSentenceAlignment, "struct AsrSentenceAlignment",
                 required("text", &AsrSentenceAlignment::text),
                 required("start_seconds", &AsrSentenceAlignment::start_seconds),
                 required("duration_seconds", &AsrSentenceAlignment::duration_seconds),
                 required("end_seconds", &AsrSentenceAlignment::end_seconds),
                 required("tokens", &AsrSentenceAlignment::tokens))

struct AsrOutput {
    std::string text;
    std::optional<std::string> language;
    std::optional<double> duration_seconds;
    std::optional<std::vector<AsrTokenAlignment>> token_alignments;
    std::optional<std::vector<AsrSentenceAlignment>> sentence_alignments;
};
// Just text is required, and names not declared here, such as "segments", are skipped whatever
// they hold.
NODE_JSON_RECORD(AsrOutput, "struct AsrOutput", required("text", &AsrOutput::text),
                 optional("language", &AsrOutput::language),
                 optional("duration_seconds", &AsrOutput::duration_seconds),
                 optional("token_alignments", &AsrOutput::token_alignments),
                 optional("sentence_alignments", &AsrOutput::sentence_alignments))

struct EmbedDataRow {
    std::uint64_t index = 0;
    std::vector<double> embedding;
};
NODE_JSON_RECORD(EmbedDataRow, "struct EmbedDataRow", required("index", &EmbedDataRow::index),
                 required("embedding", &EmbedDataRow::embedding))

struct EmbedOutput {
    std::optional<std::string> model;
    std::optional<std::uint64_t> dimensions;
    std::vector<EmbedDataRow> data;
};
// The required member comes last, so the array form can't be shortened: both optionals need an
// element, null if unset, before data.
NODE_JSON_RECORD(EmbedOutput, "struct EmbedOutput", optional("model", &EmbedOutput::model),
                 optional("dimensions", &EmbedOutput::dimensions),
                 required("data", &EmbedOutput::data))

enum class ModelInventoryStatus { reported, empty, unavailable, failed };
NODE_JSON_WORDS(ModelInventoryStatus, "reported", "empty", "unavailable", "failed")

struct Capabilities {
    std::vector<std::string> models;
    std::uint32_t max_resolution = 0;
    std::vector<std::string> plugins;
    std::optional<ModelInventoryStatus> inventory_status;
    std::optional<std::int64_t> available_disk_bytes;
    // Two empty states are kept apart when writing: none leaves the member out, while a held null
    // Value writes "catalog":null.
    std::optional<Value> catalog;
    std::optional<float> temperature;
};
// Since plugins is omitted when empty, it must stay with_default and not required, or a record
// written without it could not be read back. An empty models list is written as [] and stays
// required.
NODE_JSON_RECORD(Capabilities, "struct Capabilities", required("models", &Capabilities::models),
                 required("max_resolution", &Capabilities::max_resolution),
                 with_default("plugins", &Capabilities::plugins).omit_empty(),
                 optional("inventory_status", &Capabilities::inventory_status),
                 optional("available_disk_bytes", &Capabilities::available_disk_bytes),
                 optional("catalog", &Capabilities::catalog),
                 optional("temperature", &Capabilities::temperature))

template <typename T>
std::string outcome(std::string_view text) {
    // Text that is not valid JSON gets the "syntax: " prefix, so a typing slip in a test case
    // can't pass for a failure of the record's own rules.
    auto doc = parse(text);
    if (!doc)
        return "syntax: " + doc.error().message();
    auto r = read<T>(*doc);
    return r.ok() ? "ok" : r.error().message();
}

// Value rules of every member type, read from an as-read document: failures carry no position.
TEST(RecordTest, MemberValueRules) {
    struct Case {
        std::string text;
        std::string result;
    };
    // An out-of-range integer is an invalid value, while a float is an invalid type even when
    // whole: 4294967295 fits u32, 4294967296 does not, and 2e3 is a float shown as 2000.0. A bad
    // value or a duplicate is reported where it stands, ahead of any missing member. Missing
    // members are looked for afterwards in declared order, so a text lacking both plan_id and
    // attempt names plan_id. Names match by case, which makes "Attempt" an unknown name.
    const Case plans[] = {
        {R"({"plan_id":"p","attempt":4294967295,"model_ids":[]})", "ok"},
        {R"({"plan_id":"p","attempt":4294967296,"model_ids":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"plan_id":"p","attempt":-1,"model_ids":[]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"plan_id":"p","attempt":1.0,"model_ids":[]})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"plan_id":"p","attempt":2e3,"model_ids":[]})",
         "invalid type: floating point `2000.0`, expected u32"},
        {R"({"plan_id":"p","attempt":"1","model_ids":[]})",
         "invalid type: string \"1\", expected u32"},
        {R"({"plan_id":"p","attempt":[1],"model_ids":[]})", "invalid type: sequence, expected u32"},
        {R"({"plan_id":7,"attempt":1,"model_ids":[]})",
         "invalid type: integer `7`, expected a string"},
        {R"({"plan_id":null,"attempt":1,"model_ids":[]})", "invalid type: null, expected a string"},
        {R"({"plan_id":"p","attempt":1,"model_ids":"m"})",
         "invalid type: string \"m\", expected a sequence"},
        {R"({"plan_id":"p","attempt":1,"model_ids":{}})", "invalid type: map, expected a sequence"},
        {R"({"plan_id":"p","attempt":1,"model_ids":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"plan_id":"p","attempt":1,"model_ids":[],"accept_model_licenses":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"plan_id":"p","attempt":1,"model_ids":[],"accept_model_licenses":null})",
         "invalid type: null, expected a boolean"},
        {R"({"plan_id":"p","plan_id":"q"})", "duplicate field `plan_id`"},
        {R"({"attempt":"x","plan_id":"p"})", "invalid type: string \"x\", expected u32"},
        {R"({"model_ids":[],"extra":{"deep":[1,{}]},"Attempt":1})", "missing field `plan_id`"},
        {R"({"plan_id":"p","model_ids":[]})", "missing field `attempt`"},
    };
    for (const auto& c : plans)
        EXPECT_EQ(outcome<ModelPlanRequest>(c.text), c.result) << c.text;

    // An enum is read from a word or from a map with exactly one key, the word, whose value must
    // be empty. {"video":1} thus fails on the 1, while {} and a map of two keys fail as maps. The
    // seed cases stand on the i64 limits: -9223372036854775808 fits and 9223372036854775808 is one
    // too many.
    const Case jobs[] = {
        {R"({"prompt":"p","width":512,"height":512})", "ok"},
        {R"({"prompt":"p","width":512.0,"height":512})",
         "invalid type: floating point `512.0`, expected u32"},
        {R"({"width":"w"})", "invalid type: string \"w\", expected u32"},
        {R"({"height":1})", "missing field `prompt`"},
        {R"({"prompt":"p","width":1,"height":1,"kind":null})",
         "invalid type: null, expected string or map"},
        {R"({"prompt":"p","width":1,"height":1,"kind":"Image"})",
         "unknown variant `Image`, expected one of `image`, `music`, `video`"},
        {R"({"prompt":"p","width":1,"height":1,"kind":{}})",
         "invalid value: map, expected map with a single key"},
        {R"({"prompt":"p","width":1,"height":1,"kind":{"video":null,"music":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"prompt":"p","width":1,"height":1,"kind":{"video":1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"prompt":"p","width":1,"height":1,"kind":5})",
         "invalid type: integer `5`, expected string or map"},
        {R"({"prompt":"p","width":1,"height":1,"seed":-9223372036854775808})", "ok"},
        {R"({"prompt":"p","width":1,"height":1,"seed":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"prompt":"p","width":1,"height":1,"input_strength":"x"})",
         "invalid type: string \"x\", expected f32"},
        {R"({"prompt":"p","width":1,"height":1,"duration_seconds":true})",
         "invalid type: boolean `true`, expected f64"},
        {R"({"prompt":"p","width":1,"height":1,"reference_image_urls":null})", "ok"},
    };
    for (const auto& c : jobs)
        EXPECT_EQ(outcome<JobRequest>(c.text), c.result) << c.text;
}

// Absent members take their defaults, optionals are none; floats take integers; enums read words.
TEST(RecordTest, DefaultsOptionalsAndConversions) {
    // The parsed document is a temporary that is gone after this statement. The record holds its
    // own strings and numbers, so it can be checked below.
    auto job = read<JobRequest>(*parse(
        R"({"prompt":"p","width":512,"height":256,"input_strength":1,"duration_seconds":10,"kind":{"video":null},"negative_prompt":null})"));
    ASSERT_TRUE(job.ok()) << job.error().message();
    // The kind came as {"video":null}, the map form of the plain word "video".
    EXPECT_EQ(job->kind, JobKind::video);
    EXPECT_EQ(job->steps, 0u);
    EXPECT_EQ(job->input_strength, 1.0f);
    EXPECT_EQ(job->duration_seconds, 10.0);
    EXPECT_EQ(
        read<JobRequest>(*parse(R"({"prompt":"p","width":1,"height":1,"input_strength":0.1})"))
            ->input_strength,
        0.1f);
    // -1e300 is a finite double but lies beyond the float range, so narrowing gives minus infinity
    // and no failure.
    EXPECT_EQ(
        read<JobRequest>(*parse(R"({"prompt":"p","width":1,"height":1,"input_strength":-1e300})"))
            ->input_strength,
        -std::numeric_limits<float>::infinity());
    EXPECT_FALSE(job->negative_prompt);
    EXPECT_FALSE(job->seed);
    // An empty map is accepted as the value beside the word, just as null is.
    EXPECT_EQ(read<JobRequest>(*parse(R"({"prompt":"p","width":1,"height":1,"kind":{"music":{}}})"))
                  ->kind,
              JobKind::music);
    EXPECT_EQ(read<JobRequest>(*parse(R"({"prompt":"p","width":1,"height":1})"))->kind,
              JobKind::image);

    // One element fills audio_url. The rest are past the end of the array, so language is none and
    // the other two take their defaults.
    auto asr = read<AsrRequest>(*parse(R"(["u"])"));
    ASSERT_TRUE(asr.ok());
    EXPECT_EQ(asr->task, "transcribe");
    EXPECT_EQ(asr->max_tokens, 0u);
    // Null is not the same as absent: the default is not used and the string rule applies.
    EXPECT_EQ(outcome<AsrRequest>(R"({"audio_url":"u","task":null})"),
              "invalid type: null, expected a string");

    auto tool =
        read<ToolRequest>(*parse(R"({"plugin":"p","command":"c","options":{"b":1,"a":2,"b":3}})"));
    ASSERT_TRUE(tool.ok());
    EXPECT_TRUE(tool->inputs.is_null());
    // Inside a generic value a repeated key is no failure: the later "b":3 replaces "b":1, and the
    // keys come out sorted. A repeat of a record's own member is refused instead.
    EXPECT_EQ(to_text(tool->options), R"({"a":2,"b":3})");
    EXPECT_TRUE(tool->assets.empty());
    EXPECT_EQ(outcome<ToolRequest>(R"({"plugin":"p","command":"c","assets":null})"),
              "invalid type: null, expected a sequence");
    // For an optional Value, a null in the text means none and not a held null, so a held null
    // does not survive being written and read again.
    auto asset = read<ToolInputAsset>(*parse(R"({"metadata":null})"));
    ASSERT_TRUE(asset.ok());
    EXPECT_FALSE(asset->metadata);
    EXPECT_TRUE(read<ToolInputAsset>(*parse("[]")).ok());

    // A record nested as neither object nor array names the record.
    EXPECT_EQ(outcome<Job>(R"({"job_id":"j","owner_user_id":"o","upload_url":"u","request":"x"})"),
              "invalid type: string \"x\", expected struct JobRequest");
    // Both texts lack owner_user_id, yet this one fails earlier on the null client_id. The null
    // lease_id in the next one is allowed, so there the missing member is what gets reported.
    EXPECT_EQ(outcome<Job>(R"({"job_id":"j","client_id":null})"),
              "invalid type: null, expected a string");
    EXPECT_EQ(outcome<Job>(R"({"job_id":"j","lease_id":null})"), "missing field `owner_user_id`");
}

// The array form: element i is member i; trailing defaults and optionals may be left out.
TEST(RecordTest, ArrayForm) {
    struct Case {
        std::string elements;  // the members after the kind word
        std::string result;
    };
    // The tag argument carries the record type, since a lambda like this is awkward to call with
    // an explicit template argument. The text must parse and be an array, as neither is checked
    // here.
    auto run = [](std::string_view elements, auto tag) {
        using T = typename decltype(tag)::type;
        auto doc = parse(elements);
        auto r = read_elements<T>(doc->items());
        return r.ok() ? std::string("ok") : r.error().message();
    };
    EXPECT_EQ(run(R"(["j1"])", std::type_identity<Cancel>{}), "ok");
    EXPECT_EQ(run("[]", std::type_identity<Cancel>{}),
              "invalid length 0, expected struct variant ServerMessage::Cancel with 1 element");
    EXPECT_EQ(run(R"(["a","b"])", std::type_identity<Cancel>{}),
              "invalid length 2, expected 1 element in sequence");
    // The length reported is the index of the first required member without an element, not the
    // count given. After "j1", lease_id (1) and client_id (2) may be absent, then owner_user_id at
    // index 3 may not, hence 3.
    EXPECT_EQ(run(R"(["j1"])", std::type_identity<Job>{}),
              "invalid length 3, expected struct variant ServerMessage::Job with 7 elements");
    // The seven members all read well, the nested request in array form too, before the eighth
    // element is refused. The length in this text is the real count.
    EXPECT_EQ(run(R"(["j1",null,"c","o","u",false,["image","p",null,1,1],"x"])",
                  std::type_identity<Job>{}),
              "invalid length 8, expected 7 elements in sequence");
    // The null at index 2 stops the reading before the absent request at index 6 is reached, so a
    // type failure is expected and not a length.
    EXPECT_EQ(run(R"(["j1",null,null,"o","u"])", std::type_identity<Job>{}),
              "invalid type: null, expected a string");
    EXPECT_EQ(run(R"(["p",1,["m"]])", std::type_identity<ModelPlanRequest>{}), "ok");
    EXPECT_EQ(run("[]", std::type_identity<InventoryRequest>{}), "ok");
    EXPECT_EQ(run("[1]", std::type_identity<InventoryRequest>{}),
              "invalid length 1, expected 0 elements in sequence");
    EXPECT_EQ(outcome<InventoryRequest>(R"({"job_id":5})"), "ok");

    EXPECT_EQ(outcome<JobRequest>(R"(["image"])"),
              "invalid length 1, expected struct JobRequest with 16 elements");
    EXPECT_EQ(outcome<JobRequest>(R"(["image","p",null,1])"),
              "invalid length 4, expected struct JobRequest with 16 elements");
    EXPECT_EQ(outcome<JobRequest>(R"(["image","p",null,1,1])"), "ok");
    EXPECT_EQ(outcome<AsrTokenAlignment>(R"([null,"a",0,1,1])"), "ok");
    EXPECT_EQ(outcome<AsrTokenAlignment>(R"(["a",0,1,1])"),
              "invalid type: string \"a\", expected u32");
    EXPECT_EQ(outcome<AsrTokenAlignment>(
                  R"({"text":"a","start_seconds":0,"duration_seconds":1,"end_seconds":1})"),
              "ok");
    EXPECT_EQ(outcome<AsrSentenceAlignment>(R"(["a",0,1,1])"),
              "invalid length 4, expected struct AsrSentenceAlignment with 5 elements");
    EXPECT_EQ(outcome<EmbedOutput>(R"([null,null])"),
              "invalid length 2, expected struct EmbedOutput with 3 elements");
    EXPECT_EQ(outcome<EmbedOutput>(R"(["m",2,[[0,[1,2.5]]]])"), "ok");

    // The items belong to the temporary document, which lives until the end of this statement,
    // long enough for the plan to be read from them.
    auto plan = read_elements<ModelPlanRequest>(parse(R"(["p",1,["m"]])")->items());
    EXPECT_FALSE(plan->accept_model_licenses);
    EXPECT_EQ(plan->model_ids, std::vector<std::string>{"m"});
}

// Set-aside members of a message are read in their order, duplicates detected.
TEST(RecordTest, SetAsideMembers) {
    // The parsed document keeps both job_id members in text order, which is what lets read_members
    // see the duplicate.
    auto doc = parse(R"({"job_id":"a","job_id":"b"})");
    auto r = read_members<Cancel>(doc->members());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "duplicate field `job_id`");
    // An empty member list is treated like {}, so the first required member is reported as
    // missing.
    EXPECT_EQ(read_members<Cancel>({}).error().message(), "missing field `job_id`");
}

// Goes through read_text with no document in between, so failures carry a line and column, which
// outcome does not give.
std::string text_outcome(std::string_view text) {
    auto r = read_text<AsrOutput>(text);
    return r.ok() ? "ok" : r.error().message();
}

// Read straight from a text, failures come in text order with the reader's position.
TEST(RecordTest, ReadFromTextWithPositions) {
    struct Case {
        std::string text;
        std::string result;
    };
    // A bad scalar is placed at its last byte: in {"text":5} the 5 is column 9. A wrong array is
    // placed before its bracket, so [1] at column 9 reports 8. A missing member or a surplus
    // element is placed at the closing bracket, and a duplicate at the closing quote of the second
    // name. Two cases are cut off after the mistake, to show that the earlier failure is reported
    // and not the end of the text.
    const Case cases[] = {
        {R"({"text":"", "segments":[{"x":1}]})", "ok"},
        {"  {\"text\":\"a\"}\r\n", "ok"},
        {R"(["a","en",1.5,[[null,"t",0,1,1]],[["s",0,1,1,[]]]])", "ok"},
        {R"({"text":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"text":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"language":"en"})", "missing field `text` at line 1 column 17"},
        {R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column 18"},
        {R"({"text":"a","text":)", "duplicate field `text` at line 1 column 18"},
        {R"({"text":5,"language":)",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\"text\":\"a\"}\nx", "trailing characters at line 2 column 1"},
        {"{\"text\":\"a\"}\n{}", "trailing characters at line 2 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct AsrOutput at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"text":"a","sentence_alignments":[{"text":"s","start_seconds":0,"duration_seconds":1,"end_seconds":1}]})",
         "missing field `tokens` at line 1 column 102"},
        {R"({"text":"a","token_alignments":[{"id":-1}]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 40"},
        {R"({"text":"a","duration_seconds":null})", "ok"},
        {R"(["a",null,null,null,null,null])",
         "invalid length 6, expected 5 elements in sequence at line 1 column 30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_outcome(c.text), c.result) << c.text;

    // The nesting limit counts the record's own object: 127 levels read, the 128th fails.
    auto deep = [](int levels) {
        // The record's object is one level and the arrays add levels - 1. For 128 that is 127
        // brackets after a prefix of 16 bytes, so the failing bracket is at column 16 + 127 = 143.
        // The arrays sit under an unknown name, so skipped values count towards the limit too.
        return R"({"text":"a","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
               "}";
    };
    EXPECT_EQ(text_outcome(deep(127)), "ok");
    EXPECT_EQ(text_outcome(deep(128)), "recursion limit exceeded at line 1 column 143");

    auto out = read_text<AsrOutput>(R"({"text":"hi","duration_seconds":3})");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->duration_seconds, 3.0);
    EXPECT_FALSE(out->token_alignments);
}

// Writing: declared order, absent optionals left out, lists always unless marked, words for enums.
TEST(RecordTest, WriteCompact) {
    Capabilities caps;
    // Both lists are empty here: models is written as [] and plugins is left out because of
    // omit_empty.
    EXPECT_EQ(to_text(caps), R"({"models":[],"max_resolution":0})");
    caps.models = {"a"};
    caps.plugins = {"p"};
    caps.inventory_status = ModelInventoryStatus::unavailable;
    caps.available_disk_bytes = -5;
    caps.catalog = Value();
    // Written with the shortest digits that identify the float. Widened to double first, it would
    // come out as 0.10000000149011612.
    caps.temperature = 0.1f;
    EXPECT_EQ(
        to_text(caps),
        R"({"models":["a"],"max_resolution":0,"plugins":["p"],"inventory_status":"unavailable",)"
        R"("available_disk_bytes":-5,"catalog":null,"temperature":0.1})");

    AsrTokenAlignment token{std::nullopt, "t", 0.0, 2.0, 1e-7};
    EXPECT_EQ(to_text(token),
              R"({"text":"t","start_seconds":0.0,"duration_seconds":2.0,"end_seconds":1e-7})");
    token.id = 7;
    // Eight characters cover exactly {"id":7, and show that id comes first once it is set.
    EXPECT_EQ(to_text(token).substr(0, 8), R"({"id":7,)");

    EmbedDataRow row =
        *read<EmbedDataRow>(*parse(R"({"index":0,"embedding":[1,0.00001,0.000001,1e20,-0.5]})"));
    // The embedding holds doubles, so the integer 1 comes back as 1.0. The values 0.00001 and
    // 0.000001 stand on either side of the switch to exponent form.
    EXPECT_EQ(to_text(row), R"({"index":0,"embedding":[1.0,0.00001,1e-6,1e+20,-0.5]})");

    // A message writes its kind first, then the record's members.
    std::string out;
    // The writer appends to out, which must outlive it. write_members adds no braces of its own,
    // so the caller opens and closes the object, and the comma after the type member is placed by
    // the writer.
    Writer w(out);
    w.begin_object();
    w.key("type");
    w.string("cancel");
    write_members(w, Cancel{"j\"1"});
    w.end_object();
    EXPECT_EQ(out, R"({"type":"cancel","job_id":"j\"1"})");
}

// The indented form of a tool request: all members, none written as null, generic values sorted.
TEST(RecordTest, WriteIndented) {
    ToolRequest req;
    req.plugin = "p";
    req.command = "c";
    // Nested values that are empty stay on one line even when indented, so assets is [] with no
    // break inside.
    EXPECT_EQ(to_text(req, Layout::Indented),
              "{\n  \"plugin\": \"p\",\n  \"command\": \"c\",\n  \"inputs\": null,\n"
              "  \"options\": null,\n  \"assets\": []\n}");
    // The keys are given as b, a and come out as a, b, unlike record members, which keep their
    // declared order. 1e2 is held as a float and so is written as 100.0.
    req.inputs = *parse_value(R"({"b":1e2,"a":[1]})");
    ToolInputAsset asset;
    asset.url = "https://x/y";
    req.assets.push_back(asset);
    EXPECT_EQ(to_text(req, Layout::Indented),
              "{\n"
              "  \"plugin\": \"p\",\n"
              "  \"command\": \"c\",\n"
              "  \"inputs\": {\n"
              "    \"a\": [\n"
              "      1\n"
              "    ],\n"
              "    \"b\": 100.0\n"
              "  },\n"
              "  \"options\": null,\n"
              "  \"assets\": [\n"
              "    {\n"
              "      \"name\": null,\n"
              "      \"url\": \"https://x/y\",\n"
              "      \"path\": null,\n"
              "      \"content_type\": null,\n"
              "      \"metadata\": null\n"
              "    }\n"
              "  ]\n"
              "}");
}

// A record read from a generic value follows the same rules.
TEST(RecordTest, ReadFromGenericValue) {
    // Values built in code must meet the same types as parsed ones: the int 3 is held as an
    // integer and fits u32, while the 1.5 below is a float and is refused with the same words as
    // from a text.
    Value v = Object{{"plan_id", "p"}, {"attempt", 3}, {"model_ids", Array{"a", "b"}}};
    auto plan = read<ModelPlanRequest>(v);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->attempt, 3u);
    Value bad = Object{{"plan_id", "p"}, {"attempt", 1.5}, {"model_ids", Array{}}};
    EXPECT_EQ(read<ModelPlanRequest>(bad).error().message(),
              "invalid type: floating point `1.5`, expected u32");
}

}  // namespace
}  // namespace node::core::json
