#include "protocol/result_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::protocol {
namespace {

// A tool artifact with only its three required texts has exactly those keys; a label goes between
// kind and content type; a present byte count of 0 is written.
TEST(ResultRecords, ToolArtifactOmissions) {
    ToolArtifact bare{"out.txt", "text", std::nullopt, "text/plain"};
    EXPECT_EQ(json::to_text(bare),
              R"({"name":"out.txt","kind":"text","content_type":"text/plain"})");

    ToolArtifact labelled{"out.txt", "text", "Summary", "text/plain", std::nullopt, 0};
    EXPECT_EQ(json::to_text(labelled),
              R"({"name":"out.txt","kind":"text","label":"Summary","content_type":"text/plain",)"
              R"("bytes":0})");
}

// Metadata is a generic value: its members come out in ascending key order, nested ones too.
TEST(ResultRecords, ToolArtifactMetadataInKeyOrder) {
    auto metadata = json::parse_value(R"({"width":640,"height":480,"exif":{"z":1,"a":2}})");
    ASSERT_TRUE(metadata);
    ToolArtifact a{"img.png",     "image", std::nullopt,         "image/png",
                   "https://u/1", 99,      std::string(64, 'f'), *metadata};
    EXPECT_EQ(json::to_text(a),
              R"({"name":"img.png","kind":"image","content_type":"image/png","url":"https://u/1",)"
              R"("bytes":99,"sha256":")" +
                  std::string(64, 'f') +
                  R"(","metadata":{"exif":{"a":2,"z":1},"height":480,)"
                  R"("width":640}})");
}

// A graph artifact writes all six members; the counters of a run never leave one out.
TEST(ResultRecords, GraphArtifactAndMetrics) {
    GraphRunArtifact a{"frame", "image", "out/frame.png", "image/png", 0, std::string(64, '0')};
    EXPECT_EQ(json::to_text(a), R"({"name":"frame","kind":"image","path":"out/frame.png",)"
                                R"("content_type":"image/png",)"
                                R"("size_bytes":0,"sha256":")" +
                                    std::string(64, '0') + R"("})");
    GraphExecutionMetrics reused{5, 1, 2, 3, 9, 0, 0, 4096, 2};
    EXPECT_EQ(json::to_text(reused),
              R"({"bundle_bytes_downloaded":5,"download_ms":1,"execution_ms":2,"upload_ms":3,)"
              R"("total_ms":9,)"
              R"("artifact_bytes_uploaded":0,"artifact_parts_uploaded":0,)"
              R"("artifact_bytes_reused":4096,"artifact_parts_reused":2})");
}

// A model that installed has no error member; a cancelled one carries its error.
TEST(ResultRecords, ModelPlanApplyResult) {
    EXPECT_EQ(json::to_text(ModelPlanApplyResult{"m", "already_installed", std::nullopt}),
              R"({"model_id":"m","state":"already_installed"})");
    EXPECT_EQ(json::to_text(ModelPlanApplyResult{"m", "cancelled", "cancelled by relay"}),
              R"({"model_id":"m","state":"cancelled","error":"cancelled by relay"})");
}

}  // namespace
}  // namespace node::protocol
