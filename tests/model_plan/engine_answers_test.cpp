// Which model ids a plan hands to the engine, and what it reads from the pull's answers.

#include "model_plan/detail/engine_answers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::model_plan {
namespace {

// Ids are 1 to 128 bytes of lowercase letters, digits, ".", "_" and "-", led by a letter or digit.
TEST(ModelId, LowercaseWordsOfAtMost128Bytes) {
    const std::string longest = "a" + std::string(127, '9');
    const std::pair<std::string, bool> cases[] = {
        {"image-klein-9b", true},
        {"0", true},
        {"a.b_c-d", true},
        {"a..b", true},
        {"qwen3-0.6b", true},
        {longest, true},
        {longest + "x", false},
        {"", false},
        {"Image-a", false},
        {"image-A", false},
        {"-a", false},
        {".a", false},
        {"_a", false},
        {"a b", false},
        {"a/b", false},
        {" a", false},
        {"caf\xc3\xa9", false},
        {"--help", false},
    };
    for (const auto& [id, valid] : cases)
        EXPECT_EQ(is_valid_model_id(id), valid) << id;
}

// Standard error wins when it is not blank; else the JSON "summary" string; else the fallback;
// every text is cut to 2000 characters.
TEST(Diagnostic, StderrThenSummaryThenFallback) {
    struct Case {
        const char* name;
        std::string out;
        std::string err;
        std::string expected;
    };
    const std::string long_err = std::string(5000, 'e');
    std::string wide_chars;
    for (int i = 0; i < 2100; ++i)
        wide_chars += "\xc3\xa9";
    const Case cases[] = {
        {"trimmed stderr", R"({"summary": "s"})", "  \n disk full \n", "disk full"},
        {"long stderr", "", "  " + long_err, std::string(2000, 'e')},
        {"characters, not bytes", "", wide_chars, wide_chars.substr(0, 4000)},
        {"invalid utf-8 replaced", "", "bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"summary when stderr is blank", R"( {"summary": " not trimmed ", "x": 1} )", " \t\n",
         " not trimmed "},
        {"long summary", R"({"summary": ")" + std::string(2500, 's') + R"("})", "",
         std::string(2000, 's')},
        {"empty summary", R"({"summary": ""})", "", ""},
        {"summary not a string", R"({"summary": 5})", "", "fallback"},
        {"not an object", R"(["summary"])", "", "fallback"},
        {"not JSON", "pulling... done", "", "fallback"},
        {"JSON then text", R"({"summary": "x"} more)", "", "fallback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diagnostic(c.out, c.err, "fallback"), c.expected) << c.name;
    }
}

// Only an element with the exact id and "installed": true under result.models counts.
TEST(Preflight, InstalledOnlyWithExactIdAndTrue) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"result": {"models": [{"id": "other", "installed": true},
                                   {"id": "image-a", "installed": true}]}})",
         true},
        {R"({"result": {"models": [{"id": "image-a", "installed": false}]}})", false},
        {R"({"result": {"models": [{"id": "Image-A", "installed": true}]}})", false},
        {R"({"result": {"models": [{"id": "image-a", "installed": "true"}]}})", false},
        {R"({"result": {"models": [{"id": "image-a"}]}})", false},
        {R"({"result": {"models": {"id": "image-a", "installed": true}}})", false},
        {R"({"models": [{"id": "image-a", "installed": true}]})", false},
        {R"({"result": {"models": []}, "summary": "image-a installed"})", false},
        {"image-a installed", false},
        {"", false},
    };
    for (const auto& [out, installed] : cases) {
        EXPECT_EQ(preflight_installed(out, "image-a"), installed) << out;
    }
}

}  // namespace
}  // namespace node::model_plan
