#include "protocol/graph_worker_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::protocol {
namespace {

// The nine members a worker must print, as one object's members (no braces).
constexpr std::string_view required_members =
    R"("schema_version":1,"worker_version":"0.9.1","contract_versions":["graph/1"],)"
    R"("platform":"linux",)"
    R"("architecture":"aarch64","accelerator_backend":"cuda","memory_bytes":8589934592,)"
    R"("node_kinds":["load","save"],)"
    R"("installed_model_ids":["flux-dev"])";

std::string with_required(std::string_view extra = {}) {
    std::string s = "{" + std::string(required_members);
    if (!extra.empty())
        s += "," + std::string(extra);
    return s + "}";
}

// What the required members write as, after "{".
constexpr std::string_view required_head =
    R"({"schema_version":1,"worker_version":"0.9.1","contract_versions":["graph/1"],)"
    R"("platform":"linux",)"
    R"("architecture":"aarch64","accelerator_backend":"cuda","memory_bytes":8589934592,)";

// A worker that prints only the required members reads with the defaults, and is written again
// with 13 members: the two name lists and the optional members left out, providers as [].
TEST(GraphWorkerRead, RequiredMembersOnly) {
    auto caps = read_graph_worker_capabilities(with_required());
    ASSERT_TRUE(caps) << caps.error().message();
    EXPECT_EQ(caps->system_memory_bytes, 0u);
    EXPECT_EQ(caps->logical_cpu_cores, 0u);
    EXPECT_FALSE(caps->network_access);
    EXPECT_TRUE(caps->available_secret_names.empty());
    EXPECT_TRUE(caps->cached_asset_digests.empty());
    EXPECT_TRUE(caps->providers.empty());
    EXPECT_FALSE(caps->available_disk_bytes);
    EXPECT_FALSE(caps->catalog);
    EXPECT_EQ(json::to_text(*caps),
              std::string(required_head) +
                  R"("system_memory_bytes":0,"logical_cpu_cores":0,"network_access":false,)"
                  R"("node_kinds":["load","save"],)"
                  R"("installed_model_ids":["flux-dev"],"providers":[]})");
}

// Every member present, given in reverse order with an unknown one among them, is written in
// table order without the unknown one.
TEST(GraphWorkerRead, AllMembersInAnyOrder) {
    const std::string input = R"({
  "catalog": {"z": [1, 2.5], "a": {"y": null, "b": "x"}},
  "providers": [{"node_kinds": ["sam"], "catalog_sha256": "ab12", "version": "2", "id": "vision"}],
  "cached_asset_digests": ["d1", "d2"],
  "available_secret_names": ["HF_TOKEN"],
  "installed_model_ids": ["flux-dev"],
  "node_kinds": ["load"],
  "future_field": {"anything": [true]},
  "network_access": true,
  "available_disk_bytes": -5,
  "logical_cpu_cores": 12,
  "system_memory_bytes": 34359738368,
  "memory_bytes": 8589934592,
  "accelerator_backend": "cuda",
  "architecture": "aarch64",
  "platform": "linux",
  "contract_versions": ["graph/1"],
  "worker_version": "0.9.1",
  "schema_version": 1
}
)";
    auto caps = read_graph_worker_capabilities(input);
    ASSERT_TRUE(caps) << caps.error().message();
    EXPECT_EQ(json::to_text(*caps),
              std::string(required_head) +
                  R"("system_memory_bytes":34359738368,"logical_cpu_cores":12,)"
                  R"("available_disk_bytes":-5,"network_access":true,)"
                  R"("node_kinds":["load"],"installed_model_ids":["flux-dev"],)"
                  R"("available_secret_names":["HF_TOKEN"],)"
                  R"("cached_asset_digests":["d1","d2"],"providers":[{"id":"vision","version":"2",)"
                  R"("catalog_sha256":"ab12",)"
                  R"("node_kinds":["sam"]}],"catalog":{"a":{"b":"x","y":null},"z":[1,2.5]}})");
}

// Null means absent for the optional members; an empty catalog object is present and written.
TEST(GraphWorkerRead, NullAndEmptyOptionals) {
    auto nulls = read_graph_worker_capabilities(with_required(R"("available_disk_bytes":null,)"
                                                              R"("catalog":null)"));
    ASSERT_TRUE(nulls) << nulls.error().message();
    EXPECT_FALSE(nulls->available_disk_bytes);
    EXPECT_FALSE(nulls->catalog);
    EXPECT_EQ(json::to_text(*nulls).find("catalog"), std::string::npos);

    auto empty = read_graph_worker_capabilities(with_required(R"("catalog":{})"));
    ASSERT_TRUE(empty) << empty.error().message();
    ASSERT_TRUE(empty->catalog);
    std::string text = json::to_text(*empty);
    EXPECT_EQ(text.substr(text.size() - 14), R"(,"catalog":{}})");
}

// Whitespace may follow the output; a second value may not.
TEST(GraphWorkerRead, TrailingText) {
    EXPECT_TRUE(read_graph_worker_capabilities(with_required() + "\n"));
    EXPECT_TRUE(read_graph_worker_capabilities(" \r\n" + with_required() + " \t\r\n"));
    auto two = read_graph_worker_capabilities(with_required() + "\n{}");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(), "trailing characters at line 2 column 1");
}

// Output that does not read as the record fails whole, with the reader's message and position.
TEST(GraphWorkerRead, Failures) {
    struct Case {
        std::string input;
        std::string error;
    };
    const std::string head = "{" + std::string(required_members);
    const Case cases[] = {
        // a provider must name its catalog digest
        {with_required(R"("providers":[{"id":"v","version":"1","node_kinds":[]}])"),
         "missing field `catalog_sha256` at line 1 column " + std::to_string(head.size() + 54)},
        // schema_version is an unsigned 32-bit integer
        {R"({"schema_version":1.0})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
        {R"({"schema_version":"1"})",
         "invalid type: string \"1\", expected u32 at line 1 column 21"},
        {R"({"schema_version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        // a missing required member is named once the object is complete
        {R"({"schema_version":1})", "missing field `worker_version` at line 1 column 20"},
        // null is refused for members that are required or defaulted
        {with_required(R"("system_memory_bytes":null)"),
         "invalid type: null, expected u64 at line 1 column " + std::to_string(head.size() + 27)},
        {with_required(R"("providers":null)"),
         "invalid type: null, expected a sequence at line 1 column " +
             std::to_string(head.size() + 17)},
        {R"({"node_kinds":null})", "invalid type: null, expected a sequence at line 1 column 18"},
        // a member given twice
        {R"({"platform":"a","platform":"b"})", "duplicate field `platform` at line 1 column 26"},
        // a negative disk size is fine, one beyond i64 is not
        {with_required(R"("available_disk_bytes":-9223372036854775809)"),
         "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column " +
             std::to_string(head.size() + 44)},
        // the whole output must be an object or the array form
        {"42",
         "invalid type: integer `42`, expected struct GraphWorkerCapabilities at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"schema_version\":1", "EOF while parsing an object at line 1 column 19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto caps = read_graph_worker_capabilities(c.input);
        ASSERT_FALSE(caps);
        EXPECT_EQ(caps.error().message(), c.error);
    }
}

// The array form holds the members by position: the thirteen up to the model ids are enough,
// twelve are not; providers may come as arrays too.
TEST(GraphWorkerRead, ArrayForm) {
    const std::string thirteen =
        R"([1,"0.9.1",["graph/1"],"linux","aarch64","cuda",8589934592,0,0,null,false,["load",)"
        R"("save"],["flux-dev"])";
    auto caps = read_graph_worker_capabilities(thirteen + "]");
    ASSERT_TRUE(caps) << caps.error().message();
    EXPECT_EQ(json::to_text(*caps),
              json::to_text(*read_graph_worker_capabilities(with_required())));

    auto full = read_graph_worker_capabilities(thirteen + R"(,["S"],["d"],[["v","1","ab",["k"]]],)"
                                                          R"({"b":1}])");
    ASSERT_TRUE(full) << full.error().message();
    ASSERT_EQ(full->providers.size(), 1u);
    EXPECT_EQ(full->providers[0].catalog_sha256, "ab");
    EXPECT_EQ(full->available_secret_names, std::vector<std::string>{"S"});
    ASSERT_TRUE(full->catalog);

    auto twelve = read_graph_worker_capabilities(
        R"([1,"0.9.1",["graph/1"],"linux","aarch64","cuda",8589934592,0,0,null,false,["load"]])");
    ASSERT_FALSE(twelve);
    EXPECT_EQ(twelve.error().message(),
              "invalid length 12, expected struct GraphWorkerCapabilities with 17 elements at line "
              "1 column 83");

    auto short_provider = read_graph_worker_capabilities(thirteen + R"(,[],[],[["v","1","ab"]]])");
    ASSERT_FALSE(short_provider);
    EXPECT_EQ(short_provider.error().message(),
              "invalid length 3, expected struct GraphProviderCapability with 4 elements at line 1 "
              "column " +
                  std::to_string(thirteen.size() + 22));
}

// The catalog may nest up to the reader's limit, counting the document itself as the first level.
TEST(GraphWorkerRead, CatalogNesting) {
    auto catalog = [](int levels) {  // levels below the document
        return with_required(R"("catalog":)" + std::string(static_cast<std::size_t>(levels), '[') +
                             std::string(static_cast<std::size_t>(levels), ']'));
    };
    EXPECT_TRUE(read_graph_worker_capabilities(catalog(126)));
    auto deep = read_graph_worker_capabilities(catalog(127));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message().find("recursion limit exceeded at line 1 column "),
              std::string::npos);
}

}  // namespace
}  // namespace node::protocol
