// Chat and embedding command lines, output reading and failure texts.

#include "quorvane/chat.hpp"
#include "quorvane/embed.hpp"

#include "support/engine_sandbox.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace node::quorvane {
namespace {

using namespace node::testing;
using protocol::ChatMessage;
using protocol::ChatRequest;

// Leaving the image out gives a text-only turn, which is what most callers here want; the strings
// are taken by value so they can be moved into the message.
ChatMessage msg(std::string role, std::string content, std::optional<std::string> image = {}) {
    return ChatMessage{std::move(role), std::move(content), std::move(image)};
}

// The prompt holds the turns by role (exact, case-sensitive), blank messages are skipped, system
// parts and the JSON instruction go to --system, and options follow in a fixed order.
TEST(ChatArgs, BuildsPromptSystemAndOptions) {
    // The rule text is streamed into both assertions of the loop, since a mismatch between two
    // argument lists would not say which request produced it.
    struct Case {
        const char* rule;
        ChatRequest request;
        Args expected;
    };
    // Both the system turn and the JSON instruction belong to --system, so they must arrive as one
    // argument: "S", a blank line, then the instruction.
    ChatRequest json_request;
    json_request.messages = {msg("system", "S"), msg("user", "U")};
    json_request.requires_json = true;

    // Contents are trimmed, so " a " becomes "a", and an unknown role such as "tool" stays as its
    // own label. The fourth turn is blank, so it goes together with its image. The last turn keeps
    // its image, whose trimmed address gets a line of its own.
    ChatRequest roles;
    roles.messages = {msg("User", " a "), msg("tool", "b"), msg("assistant", "c"),
                      msg("user", "  ", "http://img"), msg("user", "d", " http://img/x.png ")};

    ChatRequest options;
    options.messages = {msg("user", "hi")};
    // The space shows that a model name stays one argument: the command is a list of strings, not
    // a line to be split.
    options.model = "m 1";
    options.max_tokens = 12;
    // 0.7f widened to double is about 0.699999988, so the expected "0.7" holds only if the number
    // is written with float precision.
    options.temperature = 0.7f;

    ChatRequest ignored;
    ignored.messages = {msg("user", "hi")};
    ignored.model = "  ";
    ignored.max_tokens = 0;
    // Unlike the blank model, the zero max tokens and use_lora, a temperature of 1 does reach the
    // command line, written "1" without a decimal part.
    ignored.temperature = 1.0f;
    ignored.use_lora = true;

    const Case cases[] = {
        {"system text and the JSON instruction",
         json_request,
         {"text", "chat", "--prompt", "User: U", "--quiet", "--system",
          "S\n\nRespond with valid JSON only."}},
        {"roles and images",
         roles,
         {"text", "chat", "--prompt",
          "User: a\n\ntool: b\n\nAssistant: c\n\nUser: d\nImage: http://img/x.png", "--quiet"}},
        {"model, max tokens, temperature",
         options,
         {"text", "chat", "--prompt", "User: hi", "--quiet", "--model", "m 1", "--max-tokens", "12",
          "--temperature", "0.7"}},
        {"blank model and zero max tokens add nothing",
         ignored,
         {"text", "chat", "--prompt", "User: hi", "--quiet", "--temperature", "1"}},
    };
    for (const auto& c : cases) {
        auto args = build_chat_args(c.request);
        // A refused request ends the test here, so the comparison below does not dereference a
        // failed result.
        ASSERT_TRUE(args.ok()) << c.rule << ": " << args.error().message();
        // Comparing whole lists checks the order of the options and also that no unexpected one
        // was added.
        EXPECT_EQ(*args, c.expected) << c.rule;
    }
}

// A chat without messages, or without any non-blank user or assistant turn, is refused.
TEST(ChatArgs, RefusesEmptyConversations) {
    ChatRequest none;
    EXPECT_EQ(build_chat_args(none).error().message(),
              "chat request must include at least one message");
    // There are messages this time, so the first failure text does not apply. The system turn does
    // not count as conversation, and an image does not rescue the blank user turn.
    ChatRequest only_system;
    only_system.messages = {msg("system", "be brief"), msg("user", " \n", "http://x")};
    EXPECT_EQ(build_chat_args(only_system).error().message(),
              "chat request must include a non-empty user or assistant message");
}

// The embedding texts follow "--" unchanged, empty ones included.
TEST(EmbedArgs, TextsAfterDashes) {
    // "--x" is the reason for the separator: without it, a text that starts with dashes could be
    // taken for an option. A max tokens value of 0 adds no option.
    protocol::EmbedRequest r{{"a", "", "--x"}, "text-embed", 0};
    EXPECT_EQ(build_embed_args(r),
              (Args{"text", "embed", "--model", "text-embed", "--", "a", "", "--x"}));
    // The limit has to land before "--", because whatever follows the separator is text to embed.
    r.max_tokens = 64;
    EXPECT_EQ(build_embed_args(r), (Args{"text", "embed", "--model", "text-embed", "--max-tokens",
                                         "64", "--", "a", "", "--x"}));
}

// Embedding output: the document, or bare rows / "data" rows, with defaults from the first row
// and the fallback model; every shape and dimension fault has its own text.
TEST(EmbedOutput, ReadsDocumentAndLooseForms) {
    // The document names neither model nor dimensions, so the model comes from the fallback "fb"
    // and the dimensions from the two numbers of the row. Index 4 is kept although the row stands
    // at position 0.
    auto doc = parse_embed_output(R"({"data":[{"index":4,"embedding":[1,2.5]}]})", "fb");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->model, "fb");
    EXPECT_EQ(doc->dimensions, 2u);
    ASSERT_EQ(doc->data.size(), 1u);
    EXPECT_EQ(doc->data[0].index, 4u);
    EXPECT_EQ(doc->data[0].embedding, (std::vector<double>{1.0, 2.5}));

    // Bare rows carry no index, so position supplies it and the second row gets 1.
    auto bare = parse_embed_output("[[1,2],[3,4]]", "fb");
    ASSERT_TRUE(bare.ok()) << bare.error().message();
    EXPECT_EQ(bare->model, "fb");
    EXPECT_EQ(bare->dimensions, 2u);
    ASSERT_EQ(bare->data.size(), 2u);
    EXPECT_EQ(bare->data[1].index, 1u);

    // A row index that is not a non-negative integer falls back to the position.
    auto loose = parse_embed_output(
        R"({"model":"m","data":[{"index":-1,"embedding":[1]},{"index":7,"embedding":[2]}]})", "fb");
    ASSERT_TRUE(loose.ok()) << loose.error().message();
    // A model named by the document wins over the fallback.
    EXPECT_EQ(loose->model, "m");
    EXPECT_EQ(loose->data[0].index, 0u);
    // A valid index stands even where it differs from the position, which is 1 here.
    EXPECT_EQ(loose->data[1].index, 7u);
}

TEST(EmbedOutput, FailureTexts) {
    struct Case {
        const char* output;
        const char* message;
    };
    // No output, no rows and a row without numbers are told apart. The expected width is the
    // document's "dimensions" if given, otherwise the first row's length: [1,2,3] sets 3, so the
    // four numbers of row 1 are refused. A fault names the row by its own index, hence row 9 for
    // the only row of its document.
    const Case cases[] = {
        {"", "quor.vane text embed returned no vectors"},
        {"[]", "embed output contained no data rows"},
        {"[[]]", "embed output vectors are empty"},
        {"[[1,2,3],[1,2,3,4]]", "embed row 1 has 4 dimensions, expected 3"},
        {R"({"dimensions":4,"data":[{"index":9,"embedding":[1,2,3]}]})",
         "embed row 9 has 3 dimensions, expected 4"},
        {R"({"data":"no"})", "embed output must be an array or object with data[]"},
        {"7", "embed output must be an array or object with data[]"},
        {R"([{"vector":[1]}])", "embed row 0 has no embedding[]"},
        {R"([[1,"x"]])", "embedding contains a non-number value"},
    };
    for (const auto& c : cases) {
        auto out = parse_embed_output(c.output, "fb");
        ASSERT_FALSE(out.ok()) << c.output;
        EXPECT_EQ(out.error().message(), c.message) << c.output;
    }
    // Only the start of the text is compared, so the test does not depend on the wording of the
    // parse detail after it.
    auto broken = parse_embed_output("{nope", "fb");
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().message().starts_with("could not parse embed JSON output: "))
        << broken.error().message();
}

// GoogleTest builds a new fixture for each test, so scenarios and recorded calls do not carry over
// from one test to the next. Within a test they share one sandbox, which is why a scenario is set
// before each change of behaviour.
class EngineRuns : public ::testing::Test {
protected:
    boost::asio::io_context ioc;
    EngineSandbox box;
};

// One non-blank user turn is the least that build_chat_args accepts; with no options set, the
// command ends at --quiet.
ChatRequest hello() {
    ChatRequest r;
    r.messages = {msg("user", "hello")};
    return r;
}

// Chat: the trimmed standard output is the reply; a failing engine is quoted by its trimmed
// standard error; a blank reply and a start failure are failures.
TEST_F(EngineRuns, ChatOutcomes) {
    box.engine().set_scenario(
        R"([{"when": ["text", "chat"], "do": [{"stdout": "  hi there \n"}]}])");
    auto ok = run_task(ioc, chat_text(hello(), box.env()));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(*ok, "hi there");
    // The last recorded call shows that the arguments reached the engine process as built, with
    // "User: hello" still one argument.
    EXPECT_EQ(box.calls().back(), (Args{"text", "chat", "--prompt", "User: hello", "--quiet"}));

    // The failure quotes what the engine wrote, without its surrounding line feeds; exit status 3
    // does not appear in the text.
    box.engine().set_scenario(
        R"([{"when": ["text", "chat"], "do": [{"stderr": "\n model missing \n"}, {"exit": 3}]}])");
    EXPECT_EQ(run_task(ioc, chat_text(hello(), box.env())).error().message(),
              "quor.vane text chat failed: model missing");

    // No exit step is given here: the failure comes from the whitespace-only reply, not from the
    // engine's status.
    box.engine().set_scenario(R"([{"when": ["text", "chat"], "do": [{"stdout": " \n\t"}]}])");
    EXPECT_EQ(run_task(ioc, chat_text(hello(), box.env())).error().message(),
              "quor.vane text chat returned an empty response");

    // The changed path stays in the environment for the rest of the test, so this step has to come
    // last. The expected text is the system's own, without the "quor.vane text chat" prefix,
    // because no engine ran.
    box.env().quorvane_bin = (box.dir() / "absent").string();
    EXPECT_EQ(run_task(ioc, chat_text(hello(), box.env())).error().message(),
              "No such file or directory");
}

// Embeddings: the engine's vectors with the request's model as fallback; failures quoted.
TEST_F(EngineRuns, EmbedOutcomes) {
    // The output is in the bare form, which names no model, so the result can only get it from the
    // request.
    box.engine().set_scenario(
        R"([{"when": ["text", "embed"], "do": [{"stdout": "[[0.5, 1]]\n"}]}])");
    protocol::EmbedRequest r{{"a b"}, "text-embed-qwen3-0.6b", 0};
    auto ok = run_task(ioc, embed_texts(r, box.env()));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->model, "text-embed-qwen3-0.6b");
    EXPECT_EQ(ok->dimensions, 2u);
    EXPECT_EQ(box.calls().back(),
              (Args{"text", "embed", "--model", "text-embed-qwen3-0.6b", "--", "a b"}));

    // Spaces alone give the same failure as the empty output in the parsing test above.
    box.engine().set_scenario(R"([{"when": ["text", "embed"], "do": [{"stdout": "   "}]}])");
    EXPECT_EQ(run_task(ioc, embed_texts(r, box.env())).error().message(),
              "quor.vane text embed returned no vectors");

    // An engine ended by a signal is reported like one that exits with a failure: by its standard
    // error, with no mention of the signal.
    box.engine().set_scenario(
        R"([{"when": ["text", "embed"], "do": [{"stderr": "oom\n"}, {"signal": 9}]}])");
    EXPECT_EQ(run_task(ioc, embed_texts(r, box.env())).error().message(),
              "quor.vane text embed failed: oom");
}

}  // namespace
}  // namespace node::quorvane
