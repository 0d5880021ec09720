/*
 * Checks how a run's artifacts and its manifest travel to the relay, by running upload_artifacts
 * and upload_run_manifest against a fake HTTPS server and comparing counters, error texts and
 * recorded requests. A test writes files with artifact(), queues replies in the order the requests
 * will come (the status answer first, then one per PUT), calls upload() and reads the requests
 * back. Queued replies, recorded requests and contents_ last for the whole test, so a later upload
 * or loop case must use up its replies and allow for requests already recorded.
 */
#include "graph/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "graph/cache.hpp"
#include "graph_test_support.hpp"

namespace node::graph {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using node::testing::write_file;
using testing::GraphTest;
using ::testing::HasSubstr;
using testing::sha;
namespace fs = std::filesystem;

// Sizes below are written in parts: P is one full part, P + 1 needs two, and 2 * P + 5 needs
// three, the last holding 5 bytes.
constexpr std::uint64_t P = kPartSize;

// Bytes whose pattern shifts against the part size, so every part has a digest of its own.
std::string patterned(std::uint64_t size) {
    std::string s(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i)
        s[i] = fakes::generated_byte(i);
    return s;
}

// Keeps what was written beside the files themselves, so a test can work out the expected part
// digests without asking the code under test to read the files.
class UploadTest : public GraphTest {
protected:
    // The run folder has to exist before artifact() writes into it. The "/up" in the base is the
    // prefix that the expected request targets begin with.
    void SetUp() override {
        run_ = scratch_.path() / "run";
        fs::create_directories(run_);
        base_ = server_.url("/up");
    }

    // An artifact record for a file written into the run folder.
    protocol::GraphRunArtifact artifact(const std::string& name, const std::string& content,
                                        const std::string& path = "out.bin") {
        write_file(run_ / path, content);
        // Keyed by path, not by name: two artifacts in one test need different paths, or the
        // second replaces both the file and the bytes part_digest() works from.
        contents_[path] = content;
        protocol::GraphRunArtifact a;
        a.name = name;
        a.kind = "image";
        a.path = path;
        a.content_type = "image/png";
        // Size and digest come from the content given here. A test that later changes the file or
        // the record has to bring the others into line itself, or leave them apart on purpose.
        a.size_bytes = content.size();
        a.sha256 = sha(content);
        return a;
    }

    // Digest of one part as cut from the remembered content. For 2 * P + 5 bytes and index 2, the
    // slice starts at 2 * P and is 5 bytes long. The path must have been through artifact() first,
    // since at() throws for an unknown one.
    std::string part_digest(const std::string& path, std::uint64_t index) {
        const std::string& c = contents_.at(path);
        return sha(c.substr(index * P, part_size(c.size(), index)));
    }

    // Builds the relay's status answer. The part count is passed apart from the list of held
    // parts, so an answer can announce 3 parts while holding two or none, or give a count that
    // does not fit the artifact.
    static std::string status_body(
        const protocol::GraphRunArtifact& a, bool complete, std::uint64_t parts_count,
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> parts) {
        json::Array list;
        for (auto& [i, size, digest] : parts) {
            list.push_back(json::Object{{"index", i}, {"size_bytes", size}, {"sha256", digest}});
        }
        // The extra member "other" makes each test that uses this body also show that unknown
        // members do not upset the reading of the status.
        return json::to_text(json::Object{{"sha256", a.sha256},
                                          {"complete", complete},
                                          {"size_bytes", a.size_bytes},
                                          {"part_count", parts_count},
                                          {"parts", list},
                                          {"other", "ignored"}});
    }

    // Each call is a run of its own with a new client, so content is skipped as already handled
    // only among the artifacts of one list. An empty `base` stands for base_.
    core::Result<UploadCounters> upload(const std::vector<protocol::GraphRunArtifact>& list,
                                        std::string base = {}) {
        // The client is given the test CA's certificate, which it needs to accept the fake
        // server's TLS certificate.
        auto client = relay_client(rt::Timings{}, ca_.cert_pem()).value();
        UploadTarget target{client, pool_, rt::Timings::shortened(std::chrono::milliseconds(1)),
                            base.empty() ? base_ : base, run_};
        return run(upload_artifacts(target, list));
    }

    // Collects the PUTs of the whole test so far, including those of earlier upload() calls. The
    // pointers refer to the server's own records, so fetch them again after a further upload
    // instead of keeping them.
    std::vector<const FakeRequest*> puts() const {
        std::vector<const FakeRequest*> out;
        for (const auto& r : server_.requests()) {
            if (r.method == "PUT")
                out.push_back(&r);
        }
        return out;
    }

    fs::path run_;
    std::string base_;
    std::map<std::string, std::string> contents_;
};

// Up to 8 MiB goes whole, without part headers, after a status request that found nothing; the
// headers come in the relay's order.
TEST_F(UploadTest, ExactlyOnePartGoesWhole) {
    auto a = artifact("out", patterned(P));
    server_.push(FakeReply::with_status(404));
    server_.push(FakeReply::ok());
    auto counters = upload({a});
    ASSERT_TRUE(counters.ok()) << counters.error().message();
    // The counters are, in order, bytes sent, parts sent, bytes reused and parts reused. A file
    // sent whole counts as one part.
    EXPECT_EQ(*counters, (UploadCounters{P, 1, 0, 0}));
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(server_.requests()[0].method, "GET");
    EXPECT_EQ(server_.requests()[0].target, "/up/artifact-uploads/" + a.sha256);
    const FakeRequest& put = server_.requests()[1];
    EXPECT_EQ(put.target, "/up/artifacts/out");
    EXPECT_EQ(put.body.size(), P);
    EXPECT_EQ(sha(put.body), a.sha256);
    std::vector<std::string> names;
    // Other headers, such as those the HTTP client adds, are passed over. Since names beginning
    // with "X-" are all kept, comparing the full list also proves that no X-Artifact-Part header
    // was sent.
    for (const auto& [name, value] : put.headers) {
        if (name.starts_with("X-") || name == "Content-Type" || name == "Content-Length") {
            names.push_back(name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Content-Length", "X-Artifact-Size",
                                               "X-Artifact-Sha256", "X-Artifact-Path",
                                               "X-Artifact-Kind"}));
    EXPECT_EQ(put.header("Content-Type"), "image/png");
    EXPECT_EQ(put.header("X-Artifact-Size"), std::to_string(P));
    EXPECT_EQ(put.header("X-Artifact-Path"), "out.bin");
    EXPECT_EQ(put.header("X-Artifact-Kind"), "image");
    EXPECT_FALSE(put.header("Authorization"));
}

// One byte over 8 MiB goes in two parts of 8 MiB and 1 byte, each with its part headers.
TEST_F(UploadTest, OneByteMoreGoesInTwoParts) {
    auto a = artifact("out", patterned(P + 1));
    server_.push(FakeReply::with_status(404));
    server_.push(FakeReply::ok());
    server_.push(FakeReply::ok());
    auto counters = upload({a});
    ASSERT_TRUE(counters.ok()) << counters.error().message();
    EXPECT_EQ(*counters, (UploadCounters{P + 1, 2, 0, 0}));
    auto sent = puts();
    ASSERT_EQ(sent.size(), 2u);
    for (std::uint64_t i = 0; i < 2; ++i) {
        const FakeRequest& put = *sent[i];
        // P + 1 bytes split into P and 1. X-Artifact-Size and X-Artifact-Sha256 describe the whole
        // artifact in both PUTs, while Content-Length and the part headers describe the slice.
        std::uint64_t size = i == 0 ? P : 1;
        EXPECT_EQ(put.body.size(), size);
        EXPECT_EQ(put.header("Content-Length"), std::to_string(size));
        EXPECT_EQ(put.header("X-Artifact-Size"), std::to_string(P + 1));
        EXPECT_EQ(put.header("X-Artifact-Sha256"), a.sha256);
        EXPECT_EQ(put.header("X-Artifact-Part-Index"), std::to_string(i));
        EXPECT_EQ(put.header("X-Artifact-Part-Count"), "2");
        EXPECT_EQ(put.header("X-Artifact-Part-Size"), std::to_string(size));
        EXPECT_EQ(put.header("X-Artifact-Part-Sha256"), part_digest("out.bin", i));
        EXPECT_EQ(sha(put.body), part_digest("out.bin", i));
    }
    // The status request and both parts share one kept-alive connection.
    EXPECT_EQ(server_.connections(), 1u);
}

// Parts the relay holds with the same size and digest are not sent again; a held part with
// another digest is.
TEST_F(UploadTest, ResumesWithMissingOrDifferentParts) {
    auto a = artifact("out", patterned(2 * P + 5));
    // The relay holds parts 0 and 2 of three, so the gap lies in the middle: resuming by counting
    // held parts would send the wrong one.
    server_.push(FakeReply::ok(status_body(
        a, false, 3, {{0, P, part_digest("out.bin", 0)}, {2, 5, part_digest("out.bin", 2)}})));
    server_.push(FakeReply::ok());
    auto counters = upload({a});
    ASSERT_TRUE(counters.ok()) << counters.error().message();
    // The parts are P, P and 5 bytes. Part 1 is sent (P bytes, one part); parts 0 and 2 are reused
    // (P + 5 bytes, two parts).
    EXPECT_EQ(*counters, (UploadCounters{P, 1, P + 5, 2}));
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0]->header("X-Artifact-Part-Index"), "1");

    // The added "x" makes the last part 6 bytes and gives the artifact another digest. It has its
    // own path so that the content of the first artifact stays in place.
    auto b = artifact("other", patterned(2 * P + 5) + "x", "b.bin");
    server_.push(FakeReply::ok(
        status_body(b, false, 3, {{0, P, std::string(64, '0')}, {1, P, part_digest("b.bin", 1)}})));
    server_.push(FakeReply::ok());
    server_.push(FakeReply::ok());
    auto again = upload({b});
    ASSERT_TRUE(again.ok()) << again.error().message();
    // Part 0 is held with a wrong digest and part 2 not at all, so P + 6 bytes go in two parts;
    // only part 1, of P bytes, is reused.
    EXPECT_EQ(*again, (UploadCounters{P + 6, 2, P, 1}));
    auto sent = puts();
    // One PUT from the first upload and two from this one, which is why the new ones start at
    // index 1.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1]->header("X-Artifact-Part-Index"), "0");
    EXPECT_EQ(sent[2]->header("X-Artifact-Part-Index"), "2");
}

// A complete artifact is not sent: its size and at least one part count as reused.
TEST_F(UploadTest, CompleteArtifactIsReused) {
    auto a = artifact("out", "x");
    // The file is grown to 20 MiB, two and a half parts, while the digest stays that of "x". The
    // upload still succeeds, as the relay's word that the artifact is complete settles it.
    fs::resize_file(run_ / "out.bin", 20 * 1024 * 1024);
    a.size_bytes = 20 * 1024 * 1024;
    server_.push(FakeReply::ok(status_body(a, true, 3, {})));
    auto counters = upload({a});
    ASSERT_TRUE(counters.ok()) << counters.error().message();
    // The answer lists no held parts although it announces 3, and the reused parts still come to
    // 1, not 0 or 3.
    EXPECT_EQ(*counters, (UploadCounters{0, 0, 20 * 1024 * 1024, 1}));
    EXPECT_EQ(server_.requests().size(), 1u);
}

// Status answers that do not fit the artifact fail the run before any byte is sent.
TEST_F(UploadTest, StatusMismatchesFail) {
    auto a = artifact("out", patterned(2 * P + 5));
    auto other = a;
    other.sha256 = std::string(64, 'f');
    // One byte more still makes three parts, so this answer differs from the artifact in its size
    // alone and cannot fail on the part count.
    auto bigger = a;
    bigger.size_bytes += 1;
    struct Case {
        FakeReply reply;
        std::string error;
    };
    const Case cases[] = {
        {FakeReply::ok(status_body(a, false, 4, {})),
         "relay has an incompatible multipart contract for out"},
        {FakeReply::ok(status_body(other, false, 3, {})),
         "relay returned mismatched upload status for out"},
        {FakeReply::ok(status_body(bigger, false, 3, {})),
         "relay returned mismatched upload status for out"},
        {FakeReply::with_status(500),
         "graph artifact upload status failed for out: 500 Internal Server Error"},
        {FakeReply::ok("{\"sha256\":\"x\"}"), "missing field `complete`"},
        {FakeReply::ok("[]"), "struct ArtifactUploadStatus"},
    };
    for (const auto& c : cases) {
        server_.push(c.reply);
        auto r = upload({a});
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_THAT(r.error().message(), HasSubstr(c.error));
    }
    EXPECT_TRUE(puts().empty());
}

// PUTs are retried on transport failures, 429 and 5xx, at most three times; other statuses end
// the attempts at once.
TEST_F(UploadTest, RetriesOfByteUploads) {
    struct Case {
        std::vector<FakeReply> replies;
        std::size_t attempts;
        std::string error;  // empty: success
    };
    // Three attempts are the limit, and the error names the last answer: 500 followed by 404 is
    // reported as 404, after two attempts. A connection closed without an answer counts as an
    // attempt too.
    const Case cases[] = {
        {{FakeReply::with_status(503), FakeReply::with_status(503), FakeReply::ok()}, 3, ""},
        {{FakeReply::close_at_once(), FakeReply::ok()}, 2, ""},
        {{FakeReply::with_status(400)},
         1,
         "graph artifact upload failed for out: HTTP 400 Bad Request"},
        {{FakeReply::with_status(429), FakeReply::with_status(429), FakeReply::with_status(429)},
         3,
         "graph artifact upload failed for out: HTTP 429 Too Many Requests"},
        {{FakeReply::with_status(500), FakeReply::with_status(404)},
         2,
         "graph artifact upload failed for out: HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        // The number of requests so far makes the content, and so the digest, different in each
        // case: "small 0" for the first, then "small 4" after its one status request and three
        // PUTs.
        auto a = artifact("out", "small " + std::to_string(server_.requests().size()));
        // puts() also returns the PUTs of earlier cases, so the attempts of this one are the
        // difference.
        std::size_t before = puts().size();
        server_.push(FakeReply::with_status(404));
        for (const auto& r : c.replies)
            server_.push(r);
        auto r = upload({a});
        EXPECT_EQ(puts().size() - before, c.attempts) << c.error;
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

// Content already handled in the run is skipped without a request, whatever its name; names are
// percent-encoded as one path segment.
TEST_F(UploadTest, SameContentOnceAndEncodedNames) {
    // The space becomes %20, the slash %2F, which keeps the name a single segment, and the two
    // UTF-8 bytes of the accented letter %C3%A9.
    auto a = artifact("a b/\xC3\xA9", "same");
    auto b = artifact("second", "same", "copy.bin");
    server_.push(FakeReply::with_status(404));
    server_.push(FakeReply::ok());
    auto counters = upload({a, b});
    ASSERT_TRUE(counters.ok()) << counters.error().message();
    // Only the first artifact counts, with 4 bytes in one part. The second adds nothing, not even
    // to the reused counters, which are for what the relay already held.
    EXPECT_EQ(*counters, (UploadCounters{4, 1, 0, 0}));
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(server_.requests()[1].target, "/up/artifacts/a%20b%2F%C3%A9");
}

// Trailing slashes of the base are dropped before every endpoint; a base that is not https fails.
TEST_F(UploadTest, BaseIsTrimmedAndMustBeHttps) {
    auto a = artifact("out", "bytes");
    server_.push(FakeReply::with_status(404));
    server_.push(FakeReply::ok());
    server_.push(FakeReply::ok());
    ASSERT_TRUE(upload({a}, base_ + "//").ok());
    auto client = relay_client(rt::Timings{}, ca_.cert_pem()).value();
    ASSERT_TRUE(run(upload_run_manifest(client, base_ + "//", json::Object{})).ok());
    ASSERT_EQ(server_.requests().size(), 3u);
    EXPECT_EQ(server_.requests()[0].target, "/up/artifact-uploads/" + a.sha256);
    EXPECT_EQ(server_.requests()[1].target, "/up/artifacts/out");
    EXPECT_EQ(server_.requests()[2].target, "/up/run-manifest");

    // Dropping the first five characters removes "https", so the address differs from the working
    // one in its scheme alone.
    std::string plain = "http" + base_.substr(5);
    EXPECT_EQ(upload({a}, plain).error().message(), "graph bundle URL must use HTTPS");
    EXPECT_EQ(run(upload_run_manifest(client, plain, json::Object{})).error().message(),
              "graph bundle URL must use HTTPS");
    // Still the three requests from before: both calls refuse the plain address without contacting
    // the server.
    EXPECT_EQ(server_.requests().size(), 3u);
}

// A header value from the worker's files that holds a control character fails that artifact
// instead of being sent.
TEST_F(UploadTest, ControlCharactersInHeaderValuesAreRefused) {
    struct Case {
        std::string protocol::GraphRunArtifact::*member;
        std::string header;
    };
    const Case cases[] = {
        {&protocol::GraphRunArtifact::path, "X-Artifact-Path"},
        {&protocol::GraphRunArtifact::kind, "X-Artifact-Kind"},
        {&protocol::GraphRunArtifact::content_type, "Content-Type"},
    };
    for (const auto& c : cases) {
        auto a = artifact("out", "content of " + c.header);
        a.*c.member += "\r\nX-Forged: 1";
        // For the path case the record now points to another file name, so the content is written
        // there as well; otherwise a missing file could fail the upload before the header is
        // looked at.
        write_file(run_ / a.path, "content of " + c.header);
        // The status request does get its answer, since the refused values belong to the PUT.
        // Saying that nothing is held leads the upload on to the point where they are checked.
        server_.push(FakeReply::with_status(404));
        auto r = upload({a});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "graph artifact upload failed for out: " + c.header +
                                           " value holds a control character");
    }
    EXPECT_TRUE(puts().empty());
}

// The manifest goes as compact JSON with sorted keys; a status outside 2xx fails.
TEST_F(UploadTest, RunManifest) {
    auto client = relay_client(rt::Timings{}, ca_.cert_pem()).value();
    server_.push(FakeReply::ok());
    // The keys are given as b, a and expected as a, b, so the body comparison below checks the
    // order as well as the absence of spaces.
    json::Value manifest = json::Object{{"b", 1}, {"a", json::Array{true}}};
    ASSERT_TRUE(run(upload_run_manifest(client, base_, manifest)).ok());
    const auto& put = server_.requests().at(0);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    EXPECT_EQ(put.body, R"({"a":[true],"b":1})");
    server_.push(FakeReply::with_status(500));
    EXPECT_EQ(run(upload_run_manifest(client, base_, manifest)).error().message(),
              "graph run manifest upload failed: 500 Internal Server Error");
}

}  // namespace
}  // namespace node::graph
