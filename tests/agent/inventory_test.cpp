// The node's self-description assembled from the stand-in engine, the graph worker probe (which
// the stand-in refuses), no plug-ins and the machine probe.

#include "agent/detail/inventory.hpp"

#include "agent/agent_fixture.hpp"
#include "core/json_writer.hpp"
#include "support/engine_sandbox.hpp"
#include "support/engine_scenario.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace node::agent {
namespace {

using node::testing::EngineSandbox;
using node::testing::Scenario;
using ::testing::ElementsAre;

constexpr std::string_view full_status = R"({
  "installedModels": [{"id": "image-klein-9b", "category": "image"},
                      {"id": "text-embed-qwen3-0.6b", "category": "embedding"}],
  "capabilities": {"asrStreamingProtocols": [1], "asrStreamingInputFormats": ["pcm-s16le/16000/mono"]}
})";

class InventoryTest : public ::testing::Test {
protected:
    Inventory collect(std::vector<std::string> models) {
        auto app = testing::test_app(tmp_.path(), std::make_shared<testing::RecordingSink>());
        app->engine_env = box_.env();
        boost::asio::io_context ioc;
        return node::testing::run_task(ioc, collect_inventory(*app, std::move(models)));
    }
    testing::TempFolder tmp_;
    EngineSandbox box_;
};

// The engine's answers flow into the records unchanged, beside the node's constants; the machine
// record is the probe's; what the engine cannot answer is left out.
TEST_F(InventoryTest, EngineAnswersAndConstants) {
    box_.engine().set_scenario(Scenario()
                                   .on({"--version"}, "1.4.2\n")
                                   .on({"status", "--json"}, full_status)
                                   .on({"text", "chat", "--help"}, "usage")
                                   .text());
    Inventory inventory = collect({});
    EXPECT_THAT(inventory.capabilities.models, ElementsAre("image-klein-9b", "text"));
    EXPECT_EQ(inventory.capabilities.max_resolution, 2048u);
    EXPECT_FALSE(inventory.capabilities.controlnet);
    EXPECT_FALSE(inventory.capabilities.lora);
    EXPECT_TRUE(inventory.capabilities.img2img);
    EXPECT_TRUE(inventory.capabilities.plugins.empty());
    EXPECT_FALSE(inventory.capabilities.graph_worker.has_value());
    ASSERT_TRUE(inventory.capabilities.asr_streaming.has_value());
    EXPECT_EQ(inventory.capabilities.asr_streaming->max_sessions, 1u);
    EXPECT_EQ(core::json::to_text(inventory.runtime),
              R"({"quor_vane_version":"1.4.2","installed_models":["image-klein-9b",)"
              R"("text-embed-qwen3-0.6b"],"inventory_status":"reported"})");
    EXPECT_EQ(inventory.system.hostname.value_or(""), "test-host");
    EXPECT_EQ(inventory.capacity.max_concurrent_jobs, 1u);
    EXPECT_TRUE(inventory.capacity.lease_protocol);
}

// Configured capability ids come first and replace the engine's installed ones.
TEST_F(InventoryTest, ConfiguredModelsLeadTheList) {
    box_.engine().set_scenario(
        Scenario().on({"--version"}, "1.4.2\n").on({"status", "--json"}, full_status).text());
    Inventory inventory = collect({" video-x ", "not-a-family"});
    EXPECT_THAT(inventory.capabilities.models, ElementsAre("video-x"));
}

}  // namespace
}  // namespace node::agent
