// Whole-file transcription: container check, command line, transcript reading, download rules and
// the private work folder's life.

#include "quorvane/transcribe.hpp"
#include "quorvane/detail/asr_input.hpp"

#include "fakes/fake_http_server.hpp"
#include "support/engine_sandbox.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace node::quorvane {
namespace {

using namespace node::testing;
using fakes::FakeHttpServer;
using fakes::FakeReply;
using protocol::AsrRequest;
using namespace std::string_literals;

// Emits the least significant byte first, as RIFF stores its sizes: 104 becomes 68 00 00 00 in
// hexadecimal.
std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A RIFF/WAVE payload with `data` bytes after the header.
std::string wav(std::size_t data, std::uint32_t riff_extra = 0) {
    // A RIFF size counts what follows the first eight bytes, so "WAVE" adds 4 to the data: wav(4)
    // declares 8 and is 16 bytes long. `riff_extra` raises the declared size without adding bytes,
    // so wav(4, 1) declares 9, needs 17 bytes and has 16, which makes it truncated.
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + data) + riff_extra) + "WAVE" +
           std::string(data, 'd');
}

// Containers by their first bytes, in the checking order; text, WebM and short payloads refused.
TEST(AsrContainer, RecognisedByFirstBytes) {
    // One payload and its outcome. `total` is the length of the whole payload and may exceed
    // `prefix`, which holds only its beginning. A row sets either `expected` or `error`; the loop
    // reads `error` only when `expected` is empty.
    struct Case {
        std::string prefix;
        std::uint64_t total;
        std::optional<AsrAudioContainer> expected;
        const char* error;
    };
    using C = AsrAudioContainer;
    // Prefixes with zero bytes need the `s` suffix, since conversion from a plain literal would
    // stop at the first zero and cut "FORM\0..." to "FORM". The "ftyp" literal is split because
    // its "f" would otherwise be read as one more digit of the \x20 escape. An MP3 frame starts
    // with eleven set bits: ff fb has them, while ff df has the third bit of its second byte
    // clear.
    const Case cases[] = {
        {wav(4), 16, C::wav, nullptr},
        {wav(4, 1), 16, std::nullopt, "unsupported_audio_container: truncated RIFF/WAVE payload"},
        {"fLaC\0\0\0\x22"s, 100, C::flac, nullptr},
        {"OggS", 100, C::ogg, nullptr},
        {"ID3", 100, C::mp3, nullptr},
        {"\xff\xfb", 2, C::mp3, nullptr},
        {"\xff\xdf", 2, std::nullopt,
         "unsupported_audio_container: downloaded payload has an unknown container"},
        {"\0\0\0\x20"
         "ftypM4A "s,
         100, C::m4a, nullptr},
        {"caff\0\x01\0\0"s, 8, C::caf, nullptr},
        {"caffXXXXYYYY", 12, C::caf, nullptr},
        {"FORM\0\0\0\0AIFC"s, 12, C::aiff, nullptr},
        {"FORM\0\0\0\0AIFF"s, 12, C::aiff, nullptr},
        {"FORM\0\0\0\0WAVE"s, 12, std::nullopt,
         "unsupported_audio_container: downloaded payload has an unknown container"},
        {"\x1a\x45\xdf\xa3", 100, std::nullopt,
         "unsupported_audio_container: WebM is not supported in protocol v1"},
        {" \r\n\t<html>", 100, std::nullopt,
         "unsupported_audio_container: downloaded payload was text data"},
        {"{\"error\":1}", 100, std::nullopt,
         "unsupported_audio_container: downloaded payload was text data"},
        {"[", 1, std::nullopt, "unsupported_audio_container: downloaded payload was text data"},
        {"R", 1, std::nullopt,
         "unsupported_audio_container: downloaded payload has an unknown container"},
    };
    for (const auto& c : cases) {
        // The sniffer sees the first bytes and the full length apart, so a row can claim 100 bytes
        // while supplying three.
        auto got = sniff_asr_audio_container(c.prefix, c.total);
        if (c.expected) {
            ASSERT_TRUE(got.ok()) << c.prefix << ": " << got.error().message();
            EXPECT_EQ(*got, *c.expected) << c.prefix;
        } else {
            // The assertion must come before `error()` is read, and it stops the whole table at
            // the first payload accepted by mistake.
            ASSERT_FALSE(got.ok()) << c.prefix;
            EXPECT_EQ(got.error().message(), c.error) << c.prefix;
        }
    }
}

// Each container's file extension.
TEST(AsrContainer, Extensions) {
    using C = AsrAudioContainer;
    // Extensions carry no leading dot; the download's final name, such as "input.wav", has it.
    EXPECT_EQ(extension(C::wav), "wav");
    EXPECT_EQ(extension(C::flac), "flac");
    EXPECT_EQ(extension(C::ogg), "ogg");
    EXPECT_EQ(extension(C::mp3), "mp3");
    EXPECT_EQ(extension(C::m4a), "m4a");
    EXPECT_EQ(extension(C::caf), "caf");
    EXPECT_EQ(extension(C::aiff), "aiff");
}

// The task passes unchanged; a blank language and zero max tokens add nothing.
TEST(TranscribeArgs, OptionalParts) {
    // Two spaces count as no language and 0 as no token limit, so the arguments end at "--quiet".
    AsrRequest r{"http://x", std::string("  "), "translate", 0};
    EXPECT_EQ(build_transcribe_args("/w/input.wav", r),
              (Args{"speech", "transcribe", "/w/input.wav", "--backend", "auto", "--task",
                    "translate", "--quiet"}));
    // Blankness only decides whether the option appears; the value itself is passed untrimmed, so
    // " de" keeps its space.
    r.language = " de";
    r.max_tokens = 448;
    EXPECT_EQ(build_transcribe_args("/w/input.wav", r),
              (Args{"speech", "transcribe", "/w/input.wav", "--backend", "auto", "--task",
                    "translate", "--quiet", "--language", " de", "--max-tokens", "448"}));
}

// The transcript document as read; a looser object's text, language and duration; else the
// whole output as the text, with the request's language.
TEST(TranscriptOutput, ReadsEachForm) {
    // The request's "en" differs from the document's "fr", so each check below shows which of the
    // two was used.
    AsrRequest r{"http://x", std::string("en"), "transcribe", 0};
    auto doc = parse_transcript_output(
        R"({"text":" hi ","language":"fr","duration_seconds":1.5,"token_alignments":[{"id":3,"text":"hi","start_seconds":0,"duration_seconds":1,"end_seconds":1}]})",
        r);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->text, " hi ");
    EXPECT_EQ(doc->language, "fr");
    ASSERT_TRUE(doc->token_alignments.has_value());
    EXPECT_EQ(doc->token_alignments->at(0).id, 3u);

    // A `token_alignments` of the wrong type does not spoil the rest: text and duration are still
    // taken, the alignments are left out, and the missing language falls back to the request's
    // "en".
    auto loose = parse_transcript_output(
        R"({"text":"ok","duration_seconds":2,"token_alignments":"bad"})", r);
    ASSERT_TRUE(loose.ok());
    EXPECT_EQ(loose->text, "ok");
    EXPECT_EQ(loose->language, "en");
    EXPECT_EQ(loose->duration_seconds, 2.0);
    EXPECT_FALSE(loose->token_alignments.has_value());

    // Blank text is still a text and is returned as it stands, not replaced by the raw output. A
    // language that is not a string is ignored in favour of the request's.
    auto blank = parse_transcript_output(R"({"text":"  ","language":7})", r);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->text, "  ");
    EXPECT_EQ(blank->language, "en");

    // Valid JSON without a text member is treated like plain output: the JSON itself becomes the
    // transcript.
    auto no_text = parse_transcript_output(R"({"words":["a"]})", r);
    ASSERT_TRUE(no_text.ok());
    EXPECT_EQ(no_text->text, R"({"words":["a"]})");

    auto plain = parse_transcript_output("hello world", r);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->text, "hello world");
    EXPECT_EQ(plain->language, "en");
    EXPECT_FALSE(plain->duration_seconds.has_value());

    // Empty output is the one form here that is an error rather than an empty transcript.
    EXPECT_EQ(parse_transcript_output("", r).error().message(),
              "quor.vane speech transcribe returned no transcript");
}

// The request folder lies directly inside the asr folder whatever the id holds.
TEST(AsrWorkFolder, StaysInsideAsrFolder) {
    // Slashes become underscores and dots stay, so the id can add no path level; the number
    // follows in hexadecimal, 255 as "ff".
    EXPECT_EQ(asr_work_folder("/t/asr", "a/../b", 255), fs::path("/t/asr/a_.._b-ff"));
    // The suffix turns ".." into the ordinary name "..-0", which no longer means the parent
    // folder.
    EXPECT_EQ(asr_work_folder("/t/asr", "..", 0), fs::path("/t/asr/..-0"));
}

// Runs the whole path from download to transcript against a scripted engine and a fake HTTP
// server. A test queues a reply, calls `transcribe`, then inspects the result, the engine's
// recorded calls and the folders left on disk.
class Transcription : public ::testing::Test {
protected:
    Transcription()
        : box(R"js([{"when": ["speech", "transcribe"], "do": [{"stdout": " the words \n"}]}])js") {}

    core::Result<protocol::AsrOutput> transcribe(std::string id = "asr-1") {
        AsrRequest r{server.url("/audio"), std::string("en"), "transcribe", 0};
        return run_task(ioc, transcribe_speech(std::move(id), r, rt::Timings{}, box.env()));
    }
    fs::path asr_root() const { return box.work_folder() / "asr"; }
    // A missing asr folder counts as nothing left behind; iterating over it would throw.
    std::vector<fs::path> left_behind() const {
        std::vector<fs::path> out;
        if (!fs::exists(asr_root()))
            return out;
        for (const auto& e : fs::directory_iterator(asr_root()))
            out.push_back(e.path());
        return out;
    }
    // The reply is queued before the request is made. An unexpected success yields "<ok>", so the
    // comparison fails with a readable value.
    std::string error_of(FakeReply reply) {
        server.push(std::move(reply));
        auto result = transcribe();
        return result.ok() ? "<ok>" : result.error().message();
    }

    // `server` is constructed from `ioc`, and members are built in declaration order and destroyed
    // in reverse, so `ioc` must stay above it.
    boost::asio::io_context ioc;
    EngineSandbox box;
    FakeHttpServer server{ioc};
};

// A recognised download is renamed by its container and handed to the engine; the request's
// folder is gone afterwards while the private parents stay.
TEST_F(Transcription, SuccessRemovesTheFolder) {
    server.push(FakeReply::ok(wav(100)));
    auto result = transcribe("a/b");
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The engine printed " the words \n"; surrounding whitespace is gone from the plain
    // transcript.
    EXPECT_EQ(result->text, "the words");
    EXPECT_EQ(result->language, "en");
    Args call = box.calls().back();
    // Two words, the input path and seven options make ten; the fixed index and the slice below
    // rely on this count.
    ASSERT_EQ(call.size(), 10u);
    fs::path input = call[2];
    EXPECT_EQ(input.filename(), "input.wav");
    // Exactly two levels up is the asr folder, so the slash in "a/b" created no extra level.
    EXPECT_EQ(input.parent_path().parent_path(), asr_root());
    EXPECT_TRUE(input.parent_path().filename().string().starts_with("a_b-"));
    EXPECT_EQ(Args(call.begin() + 3, call.end()),
              (Args{"--backend", "auto", "--task", "transcribe", "--quiet", "--language", "en"}));
    EXPECT_TRUE(left_behind().empty());
    EXPECT_EQ(fs::status(asr_root()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(box.work_folder()).permissions(), fs::perms::owner_all);
}

// A failed transcription keeps its folder only when QUORVANE_NODE_KEEP_FAILED_ASR is exactly "1".
TEST_F(Transcription, KeepFailedOnlyWithOne) {
    box.engine().set_scenario(
        R"js([{"when": ["speech", "transcribe"], "do": [{"stderr": "decode"}, {"exit": 1}]}])js");
    // The setting is read from the environment passed to each call, so changing it between two
    // runs is enough. "true" is not "1", so this folder is removed.
    box.env().keep_failed_asr = "true";
    EXPECT_EQ(error_of(FakeReply::ok(wav(10))),
              "downloaded_payload_invalid_audio: verified audio container could not be decoded");
    EXPECT_TRUE(left_behind().empty());

    box.env().keep_failed_asr = "1";
    EXPECT_EQ(error_of(FakeReply::ok(wav(10))),
              "downloaded_payload_invalid_audio: verified audio container could not be decoded");
    auto kept = left_behind();
    // A count of one shows that only the second run's folder stayed. It holds the input under its
    // final name, with the bytes as served.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0] / "input.wav"), wav(10));
}

// Download failures and their texts.
TEST_F(Transcription, DownloadFailures) {
    EXPECT_EQ(error_of(FakeReply::with_status(404, "x")),
              "ASR download failed with HTTP status 404 Not Found");
    EXPECT_EQ(error_of(FakeReply::close_at_once()), "ASR download request failed");
    EXPECT_EQ(error_of(FakeReply::large(max_asr_download_bytes + 1)),
              "ASR download exceeded the 256 MiB limit");
    EXPECT_EQ(error_of(FakeReply::cut_body("RIFF", 100)), "ASR download body was truncated");
    // An empty body downloads successfully and is refused only at the container check, with no
    // download details appended to the message.
    EXPECT_EQ(error_of(FakeReply::ok("")),
              "unsupported_audio_container: downloaded payload was empty");
    // None of the five failures reached the engine or left a request folder.
    EXPECT_TRUE(box.calls().empty());
    EXPECT_TRUE(left_behind().empty());
}

// Without a Content-Length the running count enforces the cap: exactly the cap passes, one byte
// more fails, and nothing is renamed. (The real cap is 256 MiB; a small one reaches it cheaply.)
TEST_F(Transcription, CountedLimitWithoutLength) {
    fs::path folder = box.dir() / "dl";
    fs::create_directories(folder);
    // The cap passed here is 60 bytes. The header takes 12, so wav(48) is exactly 60 and passes,
    // while wav(49) is 61 and fails.
    auto fetch = [&](std::string body) {
        FakeReply reply = FakeReply::ok(std::move(body));
        reply.no_length = true;
        server.push(std::move(reply));
        return run_task(ioc, download_asr_input(server.url("/audio"), folder, rt::Timings{}, 60));
    };
    auto exact = fetch(wav(48));
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_EQ(*exact, folder / "input.wav");
    EXPECT_EQ(read_file(*exact), wav(48));

    auto over = fetch(wav(49));
    ASSERT_FALSE(over.ok());
    // The message is fixed text: it names 256 MiB even though this call's cap was 60 bytes.
    EXPECT_EQ(over.error().message(), "ASR download exceeded the 256 MiB limit");
    EXPECT_EQ(read_file(folder / "input.wav"), wav(48));  // the refused payload was never renamed
}

// A refused container carries the download's details: status, content type, declared and real
// length and the first 16 bytes in hexadecimal.
TEST_F(Transcription, ContainerDiagnostics) {
    FakeReply html = FakeReply::ok("  <html>hello world</html>");
    html.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    // The body is 2 + 6 + 11 + 7 = 26 bytes, matching both lengths. The prefix covers its first 16
    // bytes, ending at the "wo" of "world" (77 6f).
    EXPECT_EQ(error_of(html),
              "unsupported_audio_container: downloaded payload was text data; status=200 OK "
              "content_type=text/html; charset=utf-8 declared_length=Some(26) actual_bytes=26 "
              "prefix16=20203c68746d6c3e68656c6c6f20776f");

    FakeReply unlabelled = FakeReply::ok("Z");
    unlabelled.no_length = true;
    std::string message = error_of(unlabelled);
    // Only the beginning and the end are compared, which leaves open what is printed for a content
    // type the test did not set.
    EXPECT_TRUE(message.starts_with(
        "unsupported_audio_container: downloaded payload has an unknown container; "
        "status=200 OK content_type="))
        << message;
    // A payload shorter than 16 bytes is shown whole and unpadded: "Z" is just 5a.
    EXPECT_TRUE(message.ends_with(" declared_length=None actual_bytes=1 prefix16=5a")) << message;
}

}  // namespace
}  // namespace node::quorvane
