#include "protocol/engine_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::protocol {
namespace {

// A transcript that is only its text reads with everything else none.
TEST(EngineRecordsRead, TranscriptWithTextOnly) {
    auto out = read_asr_output(R"({"text":""})");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->text, "");
    EXPECT_FALSE(out->language);
    EXPECT_FALSE(out->duration_seconds);
    EXPECT_FALSE(out->token_alignments);
    EXPECT_FALSE(out->sentence_alignments);
}

// A whole transcript: nested rows in both forms, null optionals as none, unknown members skipped.
TEST(EngineRecordsRead, FullTranscript) {
    auto out = read_asr_output(R"(
        {"segments":[{"deep":[1,2,{"x":null}]}],
         "text":"hi there","language":null,"duration_seconds":2,
         "token_alignments":[{"text":"hi","start_seconds":0,"duration_seconds":0.5,
                              "end_seconds":0.5},
                             [3,"there",0.5,1,1.5],
                             [null,"!",1.5,0,1.5]],
         "sentence_alignments":[["hi there",0,1.5,1.5,[{"id":null,"text":"hi","start_seconds":0,
                                  "duration_seconds":0.5,"end_seconds":0.5}]]]}
    )");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->text, "hi there");
    EXPECT_FALSE(out->language);
    EXPECT_EQ(out->duration_seconds, 2.0);
    ASSERT_TRUE(out->token_alignments);
    ASSERT_EQ(out->token_alignments->size(), 3u);
    EXPECT_FALSE((*out->token_alignments)[0].id);
    EXPECT_EQ((*out->token_alignments)[1].id, 3u);
    EXPECT_EQ((*out->token_alignments)[1].text, "there");
    EXPECT_EQ((*out->token_alignments)[1].end_seconds, 1.5);
    EXPECT_FALSE((*out->token_alignments)[2].id);
    ASSERT_TRUE(out->sentence_alignments);
    ASSERT_EQ(out->sentence_alignments->size(), 1u);
    const auto& s = (*out->sentence_alignments)[0];
    EXPECT_EQ(s.text, "hi there");
    ASSERT_EQ(s.tokens.size(), 1u);
    EXPECT_FALSE(s.tokens[0].id);
}

// Documents that do not read as a transcript, with the reader's message and position.
TEST(EngineRecordsRead, TranscriptFailures) {
    struct Case {
        const char* input;
        const char* error;
    };
    const Case cases[] = {
        // only whitespace may follow the document
        {"{\"text\":\"a\"}\n{\"text\":\"b\"}", "trailing characters at line 2 column 1"},
        {"{\"text\":\"a\"} x", "trailing characters at line 1 column 14"},
        // nothing, or whitespace only, is no document
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t", "EOF while parsing a value at line 2 column 1"},
        // the document is an object or an array
        {R"("hi")", "invalid type: string \"hi\", expected struct AsrOutput at line 1 column 4"},
        {"null", "invalid type: null, expected struct AsrOutput at line 1 column 4"},
        // the text is required and must be a string
        {R"({"language":"en"})", "missing field `text` at line 1 column 17"},
        {R"({"text":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
        {R"({"text":null})", "invalid type: null, expected a string at line 1 column 12"},
        // a member given twice fails at the second key
        {R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column 18"},
        // array form: the text is position 0, and there are five positions at most
        {"[]", "invalid length 0, expected struct AsrOutput with 5 elements at line 1 column 2"},
        {R"(["a",null,null,null,null,1])",
         "invalid length 6, expected 5 elements in sequence at line 1 column 27"},
        // a token row without its timings, or with a floating or negative id
        {R"({"text":"a","token_alignments":[{"text":"a","start_seconds":0,"duration_seconds":0}]})",
         "missing field `end_seconds` at line 1 column 83"},
        {R"({"text":"a","token_alignments":[{"id":1.0,"text":"a","start_seconds":0,)"
         R"("duration_seconds":0,"end_seconds":0}]})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 41"},
        {R"({"text":"a","token_alignments":[{"id":-1,"text":"a","start_seconds":0,)"
         R"("duration_seconds":0,"end_seconds":0}]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 40"},
        {R"({"text":"a","token_alignments":[{"id":4294967296,"text":"a","start_seconds":0,)"
         R"("duration_seconds":0,"end_seconds":0}]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
        // a float member takes numbers only
        {R"({"text":"a","duration_seconds":"2"})",
         "invalid type: string \"2\", expected f64 at line 1 column 34"},
        // a list member takes arrays only
        {R"({"text":"a","token_alignments":{}})",
         "invalid type: map, expected a sequence at line 1 column 31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto out = read_asr_output(c.input);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.error);
    }
}

// A token row as an array has all five positions (the id's may be null); four fail, six fail.
TEST(EngineRecordsRead, TokenRowArrayForm) {
    auto row = [](std::string_view r) {
        return read_asr_output(R"({"text":"","token_alignments":[)" + std::string(r) + "]}");
    };
    auto with_null = row(R"([null,"a",0,1,1])");
    ASSERT_TRUE(with_null) << with_null.error().message();
    EXPECT_FALSE((*with_null->token_alignments)[0].id);

    auto with_id = row(R"([7,"a",0,1,1])");
    ASSERT_TRUE(with_id);
    EXPECT_EQ((*with_id->token_alignments)[0].id, 7u);

    auto four = row(R"(["a",0,1,1])");
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().message(),
              "invalid type: string \"a\", expected u32 at line 1 column 35");

    auto four_numbers = row(R"([7,"a",0,1])");
    ASSERT_FALSE(four_numbers);
    EXPECT_EQ(
        four_numbers.error().message(),
        "invalid length 4, expected struct AsrTokenAlignment with 5 elements at line 1 column 42");

    auto six = row(R"([7,"a",0,1,1,2])");
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().message(),
              "invalid length 6, expected 5 elements in sequence at line 1 column 46");
}

// A sentence row needs its tokens: four positions fail, a missing key fails, an empty list reads.
TEST(EngineRecordsRead, SentenceRowNeedsTokens) {
    auto four = read_asr_output(R"({"text":"","sentence_alignments":[["s",0,1,1]]})");
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().message(),
              "invalid length 4, expected struct AsrSentenceAlignment with 5 elements at line 1 "
              "column 45");

    auto no_key = read_asr_output(
        R"({"text":"","sentence_alignments":[{"text":"s","start_seconds":0,"duration_seconds":1,)"
        R"("end_seconds":1}]})");
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().message(), "missing field `tokens` at line 1 column 101");

    auto empty = read_asr_output(R"({"text":"","sentence_alignments":[["s",0,1,1,[]]]})");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(json::to_text((*empty->sentence_alignments)[0]),
              R"({"text":"s","start_seconds":0.0,"duration_seconds":1.0,"end_seconds":1.0,)"
              R"("tokens":[]})");
}

// Rows are written back as they were read: an absent id stays out, a present one comes first.
TEST(EngineRecordsWrite, TokenRowRoundTrip) {
    auto out = read_asr_output(
        R"({"text":"","token_alignments":[{"end_seconds":1,"duration_seconds":1,"start_seconds":0,)"
        R"("text":"a"},)"
        R"({"end_seconds":1,"text":"b","id":7,"start_seconds":0,"duration_seconds":1}]})");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(
        json::to_text(*out->token_alignments),
        R"([{"text":"a","start_seconds":0.0,"duration_seconds":1.0,"end_seconds":1.0},)"
        R"({"id":7,"text":"b","start_seconds":0.0,"duration_seconds":1.0,"end_seconds":1.0}])");
}

// An embedding document without model and dimensions reads; integers in a vector become floats.
TEST(EngineRecordsRead, EmbeddingDocument) {
    auto out = read_embed_output(R"({"data":[{"index":0,"embedding":[1,-0.5,0.00001]},)"
                                 R"({"embedding":[],"index":1}]})");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_FALSE(out->model);
    EXPECT_FALSE(out->dimensions);
    ASSERT_EQ(out->data.size(), 2u);
    EXPECT_EQ(out->data[0].embedding, (std::vector<double>{1.0, -0.5, 0.00001}));
    EXPECT_EQ(json::to_text(out->data[0]), R"({"index":0,"embedding":[1.0,-0.5,0.00001]})");
    EXPECT_EQ(out->data[1].index, 1u);

    auto full = read_embed_output(R"({"model":"bge","dimensions":3,"data":[]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->model, "bge");
    EXPECT_EQ(full->dimensions, 3u);
}

// The array form of an embedding document is (model, dimensions, data); data is required.
TEST(EngineRecordsRead, EmbeddingArrayForm) {
    auto out = read_embed_output(R"(["bge",2,[[0,[0.5,1]],{"index":1,"embedding":[2]}]])");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->model, "bge");
    EXPECT_EQ(out->dimensions, 2u);
    ASSERT_EQ(out->data.size(), 2u);
    EXPECT_EQ(out->data[0].embedding, (std::vector<double>{0.5, 1.0}));

    auto nulls = read_embed_output("[null,null,[]]");
    ASSERT_TRUE(nulls) << nulls.error().message();
    EXPECT_FALSE(nulls->model);

    auto two = read_embed_output(R"(["bge",2])");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(),
              "invalid length 2, expected struct EmbedOutput with 3 elements at line 1 column 9");
}

// A row's index is a size: a float or a negative number fails; so does a missing vector.
TEST(EngineRecordsRead, EmbeddingFailures) {
    struct Case {
        const char* input;
        const char* error;
    };
    const Case cases[] = {
        {R"({"data":[{"index":0.0,"embedding":[]}]})",
         "invalid type: floating point `0.0`, expected u64 at line 1 column 21"},
        {R"({"data":[{"index":-1,"embedding":[]}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {R"({"data":[{"index":0}]})", "missing field `embedding` at line 1 column 20"},
        {R"({"data":[{"index":0,"embedding":[true]}]})",
         "invalid type: boolean `true`, expected f64 at line 1 column 37"},
        {R"({"model":"m"})", "missing field `data` at line 1 column 13"},
        {R"({"data":[],"dimensions":1e3})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 27"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto out = read_embed_output(c.input);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.error);
    }
}

// Vector values are written in the shortest form that reads back, plain between 1e-5 and 1e16.
TEST(EngineRecordsWrite, EmbeddingFloatForms) {
    EmbedDataRow row{3, {0.00001, 0.000001, 1e20, -0.5, 1.0, 0.1}};
    EXPECT_EQ(json::to_text(row), R"({"index":3,"embedding":[0.00001,1e-6,1e+20,-0.5,1.0,0.1]})");
}

// Nesting inside a skipped member counts: 127 levels read, the 128th fails with its position.
TEST(EngineRecordsRead, NestingLimit) {
    auto nested = [](int levels) {  // the document itself is level 1
        return R"({"text":"","x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    auto ok = read_asr_output(nested(127));
    EXPECT_TRUE(ok) << ok.error().message();
    auto deep = read_asr_output(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 142");
}

}  // namespace
}  // namespace node::protocol
