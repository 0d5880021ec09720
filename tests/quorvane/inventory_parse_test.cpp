// Reading the engine's status and model list answers into model lists.

#include "quorvane/inventory_parse.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

namespace node::quorvane {

// Readable failure output.
void PrintTo(const InstalledModel& m, std::ostream* os) {
    *os << m.id << (m.category ? " [" + *m.category + "]" : std::string());
}

namespace {

using Ids = std::vector<std::string>;
using Models = std::vector<InstalledModel>;

// The category is absent rather than empty, and that difference matters: only models without a
// category are judged by their id prefix.
InstalledModel bullet(std::string id) {
    return {std::move(id), std::nullopt};
}
// Builds what a column row gives, where the second word is the category.
InstalledModel row(std::string id, std::string category) {
    return {std::move(id), std::move(category)};
}

// Blank texts are dropped, the first occurrence wins, comparison and storage are untrimmed.
TEST(UniqueList, KeepsFirstOccurrenceUntrimmed) {
    // " a" and "a" count as different texts because nothing is trimmed before comparing, yet "
    // \t" is dropped as blank. The seven pushes therefore leave three entries.
    UniqueList<std::string> texts;
    for (const char* text : {"a", " a", "", "  \t", "a", "b", " a"})
        texts.push(text);
    EXPECT_EQ(std::move(texts).take(), (Ids{"a", " a", "b"}));

    // For models the id alone decides: the second "m" is dropped although its category differs,
    // and the first one's "image" stays.
    UniqueList<InstalledModel> unique_models;
    unique_models.push(row("m", "image"));
    unique_models.push(row("m", "music"));
    unique_models.push(bullet(" "));
    unique_models.push(bullet("n"));
    Models models = std::move(unique_models).take();
    EXPECT_EQ(models, (Models{row("m", "image"), bullet("n")}));
    EXPECT_EQ(installed_model_ids(models), (Ids{"m", "n"}));

    // Long enough for the list and its set to grow several times on the way.
    Ids many;
    // 7 and 5000 share no factor, so i * 7 % 5000 gives each number below 5000 exactly once, but
    // not in ascending order (0, 7, 14, and 5 at i = 715). A list that sorted its entries would
    // fail the comparison.
    for (int i = 0; i < 5000; ++i)
        many.push_back("model-" + std::to_string(i * 7 % 5000));
    UniqueList<std::string> grown;
    for (const auto& id : many)
        grown.push(id);
    // This second pass holds nothing but duplicates, in reverse order. If a repeated id replaced
    // or moved its first entry, the result would no longer equal the original order.
    for (auto it = many.rbegin(); it != many.rend(); ++it)
        grown.push(*it);
    EXPECT_EQ(std::move(grown).take(), many);
}

// Bullet rows give the first word after the dashes; column rows need "installed" as third word.
TEST(ModelList, RowsByLineShape) {
    struct Case {
        const char* text;
        Models expected;
    };
    // The column form takes precedence over the bullet form: "--- a installed" has "installed" as
    // its third word, so "---" is an id there, while "-- image-klein-9b extra words" is a bullet.
    // A no-break space separates columns like a tab does, and "Installed" with a capital does not
    // match. In the last text the repeated "a" and "b" are dropped, so "b" keeps its first
    // category, "image".
    const Case cases[] = {
        {"- image-klein-9b", {bullet("image-klein-9b")}},
        {"-- image-klein-9b extra words\r\n", {bullet("image-klein-9b")}},
        {"-image-a", {bullet("image-a")}},
        {"-", {}},
        {"--   ", {}},
        {"------", {}},
        {"--- a installed", {row("---", "a")}},
        {"music-acestep music installed", {row("music-acestep", "music")}},
        {"music-acestep\tmusic\u00a0installed  3GB", {row("music-acestep", "music")}},
        {"music-acestep music Installed", {}},
        {"music-acestep music available", {}},
        {"music-acestep installed", {}},
        {"ID  Category  Status", {}},
        {"  - a\n\n  b image installed \r\n- a\nb video installed",
         {bullet("a"), row("b", "image")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_model_list_inventory(c.text), c.expected) << c.text;
    }
}

// Without rows, a header line means "no models" and anything else means "not a model list".
TEST(ModelList, HeaderTellsEmptyFromUnreadable) {
    // A row settles the matter, even with a header line after it.
    EXPECT_EQ(model_list_inventory("- a\nID Category Status"), (Models{bullet("a")}));
    // The line of dashes under the header adds no model, so the list is empty but present.
    EXPECT_EQ(model_list_inventory("ID   Category   Status\n----  ----  ----\n"), Models{});
    // The header may come after other lines and needs no spaces between its words; "available"
    // makes no row of the first line.
    EXPECT_EQ(model_list_inventory("x image available\nIDCategoryStatus"), Models{});
    // Case matters, and the next check shows that all three words are needed. Neither text may
    // pass for an empty list, which would say that the engine has no models.
    EXPECT_EQ(model_list_inventory("id category status"), std::nullopt);
    EXPECT_EQ(model_list_inventory("ID Category"), std::nullopt);
    EXPECT_EQ(model_list_inventory("no models here"), std::nullopt);
    EXPECT_EQ(model_list_inventory(""), std::nullopt);
}

// Only a whole, well-formed status object counts; its installedModels may be empty.
TEST(StatusText, UsableOnlyWhenWellFormed) {
    struct Case {
        const char* text;
        std::optional<Models> expected;
    };
    // Decoding keeps the repeated "a"; removing duplicates is left to installed_model_ids. Unknown
    // members are accepted, and a null category or null capabilities counts as absent. A fault
    // anywhere refuses the whole status: the -1 among the protocols discards a model list that is
    // fine by itself, and a repeated key or trailing text does the same.
    const Case cases[] = {
        {R"({"installedModels": [{"id": "a", "category": "image"}, {"id": "b"}, {"id": "a"}],
             "version": "9", "capabilities": null})",
         Models{row("a", "image"), bullet("b"), bullet("a")}},
        {R"({"installedModels": [{"id": "b", "category": null}]})", Models{bullet("b")}},
        {R"({"installedModels": []})", Models{}},
        {R"({"models": []})", std::nullopt},
        {R"({"installedModels": [], "installedModels": []})", std::nullopt},
        {R"({"installedModels": []} trailing)", std::nullopt},
        {R"({"installedModels": [{"category": "image"}]})", std::nullopt},
        {R"({"installedModels": [{"id": 5}]})", std::nullopt},
        {R"({"installedModels": [], "capabilities": {"asrStreamingProtocols": [-1]}})",
         std::nullopt},
        {R"([[{"id": "a"}]])", std::nullopt},
        {R"({"installedModels": [["a", "image"]]})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_status_inventory(c.text), c.expected) << c.text;
    }
    // The ids of a status are unique in the engine's order.
    EXPECT_EQ(installed_model_ids(*decode_status_inventory(cases[0].text)), (Ids{"a", "b"}));
}

// Configured ids are trimmed and taken by family prefix alone.
TEST(CapabilityModels, ConfiguredByPrefix) {
    // "  image-a " is trimmed first, which makes the later "image-a" a duplicate. A bare prefix
    // such as "image-" is enough, while "Image-c" fails on case, "textchat-d" lacks the dash, and
    // "text-embed-x" has no accepted prefix.
    EXPECT_EQ(
        configured_capability_models({"  image-a ", "text-embed-x", "video-b", "image-a", "image-",
                                      "Image-c", "text-chat-", "music-", " ", "textchat-d"}),
        (Ids{"image-a", "video-b", "image-", "text-chat-", "music-"}));
}

// The category decides when there is one; the id prefix only for models without category.
TEST(CapabilityModels, InstalledByCategoryOrPrefix) {
    // "image-x" is left out because its category "text" overrules the matching prefix, and "i1"
    // because "Image" is not the exact category word. "anything" qualifies twice but is listed
    // once, at its first place.
    Models models = {row("anything", "text-chat"),
                     row("image-x", "text"),
                     bullet("music-y"),
                     bullet("other"),
                     row("v1", "video"),
                     row("i1", "Image"),
                     row("anything", "image")};
    EXPECT_EQ(installed_capability_model_ids(models), (Ids{"anything", "music-y", "v1"}));
    EXPECT_EQ(parse_status_capability_models(
                  R"({"installedModels": [{"id": "i", "category": "image"}, {"id": "video-z"}]})"),
              (Ids{"i", "video-z"}));
    // A status that cannot be used gives an empty list here, not an absent one as from
    // decode_status_inventory.
    EXPECT_EQ(parse_status_capability_models("{}"), Ids{});
    // "q" is installed, but "other" is not one of the accepted categories.
    EXPECT_EQ(parse_model_list_capability_models("- image-a\nz music installed\nq other installed"),
              (Ids{"image-a", "z"}));
}

// Live transcription is advertised only for protocol 1 with the exact 16 kHz mono PCM format.
TEST(AsrStreaming, OnlyProtocolOneWithThePcmFormat) {
    struct Case {
        const char* capabilities;
        bool supported;
    };
    // The protocol and the format may stand anywhere in their lists, as the first case shows, but
    // both must be there. The format is compared exactly, so upper case or a leading space rules
    // it out, and 1.0 does not pass for protocol 1.
    const Case cases[] = {
        {R"({"asrStreamingProtocols": [2, 1], "asrStreamingInputFormats": ["opus", "pcm-s16le/16000/mono"]})",
         true},
        {R"({"asrStreamingProtocols": [2], "asrStreamingInputFormats": ["pcm-s16le/16000/mono"]})",
         false},
        {R"({"asrStreamingProtocols": [1], "asrStreamingInputFormats": ["PCM-S16LE/16000/MONO"]})",
         false},
        {R"({"asrStreamingProtocols": [1], "asrStreamingInputFormats": [" pcm-s16le/16000/mono"]})",
         false},
        {R"({"asrStreamingProtocols": [1]})", false},
        {R"({"asrStreamingInputFormats": ["pcm-s16le/16000/mono"]})", false},
        {R"({"asrStreamingProtocols": [1.0], "asrStreamingInputFormats": ["pcm-s16le/16000/mono"]})",
         false},
        {"null", false},
    };
    for (const auto& c : cases) {
        // The empty installedModels makes the surrounding status complete, so the outcome depends
        // on the capabilities alone.
        std::string text =
            std::string(R"({"installedModels": [], "capabilities": )") + c.capabilities + "}";
        auto caps = parse_asr_streaming_capabilities(text);
        ASSERT_EQ(caps.has_value(), c.supported) << text;
        if (caps) {
            // The engine offered protocols 2 and 1 and two formats; what is advertised holds just
            // the one pair the node uses, with one session.
            EXPECT_EQ(
                core::json::to_text(*caps),
                R"({"protocols":[1],"input_formats":["pcm-s16le/16000/mono"],"max_sessions":1})");
        }
    }
    // These capabilities would be supported, but without installedModels the status is not
    // well-formed, so nothing is advertised.
    EXPECT_FALSE(parse_asr_streaming_capabilities(R"({"capabilities": {"asrStreamingProtocols": [1],
        "asrStreamingInputFormats": ["pcm-s16le/16000/mono"]}})"));
}

}  // namespace
}  // namespace node::quorvane
