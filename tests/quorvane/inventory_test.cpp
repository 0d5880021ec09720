// The engine inventory, capability words and model scan against the stand-in engine.

#include "quorvane/inventory.hpp"
#include "quorvane/discovery.hpp"

#include "core/json.hpp"
#include "support/engine_sandbox.hpp"
#include "support/engine_scenario.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace node::quorvane {
namespace {

using namespace node::testing;

using protocol::ModelInventoryStatus;
using protocol::RuntimeDiagnostic;

const Args version_call = {"--version"};
const Args status_call = {"status", "--json"};
const Args list_call = {"model", "list"};

constexpr std::string_view full_status = R"({
  "version": "1.4.2",
  "installedModels": [
    {"id": "image-klein-9b", "category": "image"},
    {"id": "text-embed-qwen3-0.6b", "category": "embedding"},
    {"id": "image-klein-9b", "category": "image"}
  ],
  "capabilities": {"asrStreamingProtocols": [1], "asrStreamingInputFormats": ["pcm-s16le/16000/mono"]}
})";

class Inventory : public ::testing::Test {
protected:
    void engine(const Scenario& scenario) { box.engine().set_scenario(scenario.text()); }
    RuntimeInventory inventory() { return run_task(ioc, runtime_inventory(box.env())); }
    std::vector<std::string> installed() { return run_task(ioc, installed_models(box.env())); }
    std::vector<std::string> capabilities(std::vector<std::string> configured) {
        return run_task(ioc, capability_models(std::move(configured), box.env()));
    }
    std::optional<protocol::AsrStreamingCapabilities> asr() {
        return run_task(ioc, asr_streaming_capabilities(box.env()));
    }
    ModelDiscovery discover() { return run_task(ioc, discover_models(box.env())); }

    boost::asio::io_context ioc;
    EngineSandbox box;
};

// A full status gives version, unique ids in engine order, "reported" and no diagnostic, without
// asking for the model list.
TEST_F(Inventory, FullStatusIsReported) {
    engine(Scenario().on(version_call, "  1.4.2 \n").on(status_call, full_status));
    EXPECT_EQ(inventory(), (RuntimeInventory{{"image-klein-9b", "text-embed-qwen3-0.6b"},
                                             "1.4.2",
                                             ModelInventoryStatus::reported,
                                             std::nullopt}));
    EXPECT_EQ(box.calls(), (std::vector<Args>{version_call, status_call}));
    EXPECT_EQ(core::json::to_text(agent_runtime_info(inventory())),
              R"({"quor_vane_version":"1.4.2","installed_models":["image-klein-9b",)"
              R"("text-embed-qwen3-0.6b"],"inventory_status":"reported"})");
    EXPECT_EQ(installed(), (Args{"image-klein-9b", "text-embed-qwen3-0.6b"}));
    ASSERT_TRUE(asr());
    EXPECT_EQ(asr()->protocols, std::vector<std::uint32_t>{1});
}

// Partial and failing answers pick the status and diagnostic words by the inventory rules.
TEST_F(Inventory, PartialAnswersPickStatusAndDiagnostic) {
    struct Case {
        const char* name;
        Scenario scenario;
        RuntimeInventory expected;
        bool lists_models;
    };
    const Case cases[] = {
        {"empty installedModels",
         Scenario().on(version_call, "2").on(status_call, R"({"installedModels": []})"),
         {{}, "2", ModelInventoryStatus::empty, std::nullopt},
         false},
        {"status without installedModels",
         Scenario()
             .on(version_call, "2")
             .on(status_call, R"({"version": "2"})")
             .on(list_call, "- image-a\n"),
         {{"image-a"}, "2", ModelInventoryStatus::reported, std::nullopt},
         true},
        {"failed status, header-only list",
         Scenario()
             .on(version_call, "2")
             .on(status_call, "", 1)
             .on(list_call, "ID  Category  Status\n"),
         {{}, "2", ModelInventoryStatus::empty, std::nullopt},
         true},
        {"failed status, free-text list",
         Scenario().on(version_call, "2").on(status_call, "", 1).on(list_call, "nothing to show"),
         {{}, "2", ModelInventoryStatus::failed, RuntimeDiagnostic::inventory_commands_failed},
         true},
        {"failing model list too",
         Scenario().on(version_call, "2").on(status_call, "", 1).on(list_call, "- image-a", 1),
         {{}, "2", ModelInventoryStatus::failed, RuntimeDiagnostic::inventory_commands_failed},
         true},
        {"blank version",
         Scenario().on(version_call, " \n\t").on(status_call, full_status),
         {{"image-klein-9b", "text-embed-qwen3-0.6b"},
          std::nullopt,
          ModelInventoryStatus::reported,
          RuntimeDiagnostic::version_output_empty},
         false},
        {"failing version",
         Scenario().on(version_call, "2", 3).on(status_call, R"({"installedModels": []})"),
         {{}, std::nullopt, ModelInventoryStatus::empty, RuntimeDiagnostic::version_command_failed},
         false},
        {"version killed, nothing else answers",
         Scenario().rule(version_call, R"([{"signal": 9}])"),
         {{},
          std::nullopt,
          ModelInventoryStatus::failed,
          RuntimeDiagnostic::inventory_commands_failed},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine(c.scenario);
        EXPECT_EQ(inventory(), c.expected);
        std::remove(box.engine().log_path().c_str());
        EXPECT_EQ(installed(), c.expected.installed_models);
        auto calls = box.calls();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), list_call) != calls.end(), c.lists_models);
        std::remove(box.engine().log_path().c_str());
    }
}

// Status output that is not JSON counts as no status: the model list decides, and live
// transcription is not advertised.
TEST_F(Inventory, NonJsonStatusFallsBackToModelList) {
    engine(Scenario()
               .on(version_call, "2")
               .on(status_call, "engine ready\n{}")
               .on(list_call, "x music installed"));
    EXPECT_EQ(inventory(),
              (RuntimeInventory{{"x"}, "2", ModelInventoryStatus::reported, std::nullopt}));
    EXPECT_FALSE(asr());

    engine(
        Scenario().on(version_call, "2").on(status_call, "engine ready").on(list_call, "garbage"));
    EXPECT_EQ(
        inventory(),
        (RuntimeInventory{
            {}, "2", ModelInventoryStatus::failed, RuntimeDiagnostic::inventory_commands_failed}));
    EXPECT_EQ(installed(), Args{});
    EXPECT_EQ(discover(), (ModelDiscovery{{}, {}}));
}

// An engine file that does not exist leaves only the configured ids; every answer is empty or
// absent and the inventory is "unavailable" with "quor_vane_not_found".
TEST_F(Inventory, MissingEngineGivesEmptyAnswers) {
    box.env().quorvane_bin = (box.dir() / "nowhere" / "quor.vane").string();
    EXPECT_EQ(inventory(), (RuntimeInventory{{},
                                             std::nullopt,
                                             ModelInventoryStatus::unavailable,
                                             RuntimeDiagnostic::quor_vane_not_found}));
    EXPECT_EQ(installed(), Args{});
    EXPECT_EQ(capabilities({" image-a ", "text-embed-x", "video-b"}), (Args{"image-a", "video-b"}));
    EXPECT_FALSE(asr());
    EXPECT_EQ(core::json::to_text(discover()), R"({"installedModels":[],"capabilityModels":[]})");
}

// A file that exists but cannot be run counts as a run inventory command that failed, which takes
// the place of "version_command_unavailable".
TEST_F(Inventory, EngineThatCannotStartCountsAsFailedCommands) {
    fs::path plain = box.dir() / "quor.vane";
    write_text(plain, "not a program");
    ::chmod(plain.c_str(), 0644);
    box.env().quorvane_bin = plain.string();
    EXPECT_EQ(inventory(), (RuntimeInventory{{},
                                             std::nullopt,
                                             ModelInventoryStatus::failed,
                                             RuntimeDiagnostic::inventory_commands_failed}));
    EXPECT_EQ(installed(), Args{});
    EXPECT_FALSE(asr());
}

// Configured capability ids make the base and spare the status and model list runs; every
// successful "--help" adds its words in the fixed order, without duplicates.
TEST_F(Inventory, ProbeWordsFollowTheBaseInOrder) {
    engine(Scenario().on({}, ""));
    EXPECT_EQ(capabilities({"  image-a ", "text-embed-x", "video-b", "image"}),
              (Args{"image-a", "video-b", "image", "text", "music", "video", "asr", "embed",
                    "text-embed-qwen3-0.6b"}));
    EXPECT_EQ(box.calls(), (std::vector<Args>{{"image", "generate", "--help"},
                                              {"text", "chat", "--help"},
                                              {"music", "generate", "--help"},
                                              {"video", "generate", "--help"},
                                              {"speech", "transcribe", "--help"},
                                              {"text", "embed", "--help"}}));
}

// Without configured ids the installed capability models are the base: the status answer when it
// yields any, else the model list; a probe that prints help but fails adds nothing.
TEST_F(Inventory, InstalledModelsMakeTheBaseWithoutConfiguredIds) {
    engine(Scenario()
               .on(status_call, full_status)
               .on({"text", "chat", "--help"}, "usage")
               .on({"speech", "transcribe", "--help"}, "usage: ...", 1));
    EXPECT_EQ(capabilities({"text-embed-x"}), (Args{"image-klein-9b", "text"}));

    engine(Scenario()
               .on(status_call, R"({"installedModels": [{"id": "other"}]})")
               .on(list_call, "- music-a\nvideo-b video installed\n"));
    EXPECT_EQ(capabilities({}), (Args{"music-a", "video-b"}));
}

// The scan lists the installed ids as reported and merges the installed capability models with
// the probe words, first occurrence first.
TEST_F(Inventory, DiscoveryMergesInstalledModelsAndProbeWords) {
    engine(Scenario()
               .on(status_call, R"({"installedModels": [
                     {"id": "text-embed-qwen3-0.6b", "category": "embedding"},
                     {"id": "video-wan", "category": "video"},
                     {"id": "image", "category": "image"},
                     {"id": "music-a"},
                     {"id": "plain"},
                     {"id": "video-wan"}]})")
               .on({"image", "generate", "--help"}, "")
               .on({"text", "embed", "--help"}, ""));
    ModelDiscovery found = discover();
    EXPECT_EQ(found.installedModels,
              (Args{"text-embed-qwen3-0.6b", "video-wan", "image", "music-a", "plain"}));
    EXPECT_EQ(found.capabilityModels,
              (Args{"video-wan", "image", "music-a", "embed", "text-embed-qwen3-0.6b"}));
    EXPECT_EQ(core::json::to_text(found).substr(0, 19), R"({"installedModels":)");
}

}  // namespace
}  // namespace node::quorvane
