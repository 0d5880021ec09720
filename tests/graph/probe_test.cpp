#include "graph/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "fakes/fake_engine.hpp"
#include "graph_test_support.hpp"

namespace node::graph {
namespace {

using node::testing::write_file;
using testing::GraphTest;
namespace fs = std::filesystem;
namespace json = ::node::core::json;

const std::string kProbe = R"({"schema_version":1,"worker_version":"0.4","contract_versions":["1"],
"platform":"linux","architecture":"aarch64","accelerator_backend":"cpu","memory_bytes":1,
"node_kinds":["load"],"installed_model_ids":[],"catalog":{"own":true},
"cached_asset_digests":["worker's own"]})";

std::string scenario(const std::string& probe_steps, const std::string& catalog_steps) {
    return R"([{"when":["graph","worker","probe","--json"],"do":)" + probe_steps +
           R"(},{"when":["graph","catalog","--json"],"do":)" + catalog_steps + "}]";
}

std::string print(const std::string& text, int status = 0) {
    return json::to_text(
        json::Array{json::Object{{"stdout", text}}, json::Object{{"exit", status}}});
}

class ProbeTest : public GraphTest {
protected:
    std::optional<protocol::GraphWorkerCapabilities> probe_with(const std::string& s) {
        engine_.set_scenario(s);
        GraphContext ctx = context();
        ctx.child_env = engine_.env();
        ctx.engine_env.quorvane_bin = test::fake_engine_path();
        return run(probe(ctx));
    }
    test::FakeEngine engine_{"[]"};
};

// The worker's answer is completed by the node: catalog from the catalog command, digests from
// the cache, whatever the worker said about either.
TEST_F(ProbeTest, CatalogAndDigestsAreTheNodesOwn) {
    const std::string digest(64, 'd');
    write_file(cache_dir() / digest, "x");
    auto caps = probe_with(scenario(print(kProbe), print("  {\"nodes\":[1]}\n")));
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->worker_version, "0.4");
    EXPECT_EQ(caps->catalog, json::Value(json::Object{{"nodes", json::Array{1}}}));
    EXPECT_EQ(caps->cached_asset_digests, std::vector<std::string>{digest});
    auto calls = engine_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"graph", "worker", "probe", "--json"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"graph", "catalog", "--json"}));
}

// A catalog that fails or is not JSON leaves the catalog out; without a cache folder the
// digests are empty and not written.
TEST_F(ProbeTest, CatalogAndCacheProblemsOnlyLeaveMembersOut) {
    for (const auto& catalog : {print("not json"), print("{}", 2)}) {
        auto caps = probe_with(scenario(print(kProbe), catalog));
        ASSERT_TRUE(caps);
        EXPECT_FALSE(caps->catalog);
        EXPECT_TRUE(caps->cached_asset_digests.empty());
        EXPECT_EQ(json::to_text(*caps).find("cached_asset_digests"), std::string::npos);
        EXPECT_EQ(json::to_text(*caps).find("catalog"), std::string::npos);
    }
}

// A probe that fails, prints no valid record, or an engine that cannot start: no graph worker.
TEST_F(ProbeTest, NoWorkerWhenTheProbeFails) {
    EXPECT_FALSE(probe_with(scenario(print(kProbe, 1), print("{}"))));
    EXPECT_FALSE(probe_with(scenario(print("{\"schema_version\":1}"), print("{}"))));
    GraphContext ctx = context();
    ctx.engine_env.quorvane_bin = (scratch_.path() / "absent").string();
    EXPECT_FALSE(run(probe(ctx)));
}

// Only regular files named by 64 lowercase hexadecimal characters count: not uppercase names,
// download leftovers, folders or links.
TEST_F(ProbeTest, CachedDigestsAreStrict) {
    const std::string digest(64, 'a');
    std::string upper(64, 'A');
    write_file(cache_dir() / digest, "1");
    write_file(cache_dir() / upper, "2");
    write_file(cache_dir() / (std::string(64, 'b') + ".download-1-2"), "3");
    fs::create_directories(cache_dir() / std::string(64, 'c'));
    fs::create_symlink(cache_dir() / digest, cache_dir() / std::string(64, 'e'));
    auto found = run(cached_asset_digests(pool_, cache_dir()));
    EXPECT_EQ(found, std::vector<std::string>{digest});
    EXPECT_TRUE(run(cached_asset_digests(pool_, scratch_.path() / "absent")).empty());
}

// A large cache reports exactly 4096 digests, in ascending order.
TEST_F(ProbeTest, CachedDigestsAreCapped) {
    fs::create_directories(cache_dir());
    for (int i = 0; i < 5000; ++i) {
        char name[65];
        std::snprintf(name, sizeof name, "%064x", i * 7919);
        std::ofstream(cache_dir() / name).put('x');
    }
    auto found = run(cached_asset_digests(pool_, cache_dir()));
    EXPECT_EQ(found.size(), kMaxCachedDigests);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

}  // namespace
}  // namespace node::graph
