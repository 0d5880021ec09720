// Relay frames in and out, beside Boost.JSON parsing the same texts.
//
// Reading: a typical generation job frame and a 200 KiB frame carrying an inline Base64 image.
// Writing: a job's "result" (with URLs, and with a 200 KiB inline image) and a heartbeat "ping".
// Every figure is bytes of frame text per second; the *_BoostJsonParse rows parse the very same
// text into a boost::json::value and are the reference the node's own figures should approach.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/server_message.hpp"

namespace {

namespace json = node::core::json;
namespace protocol = node::protocol;

// Makes filler with a xorshift generator whose seed is fixed, so equal sizes give identical text
// in every call and every run. The characters all come from the Base64 alphabet, none of which
// JSON requires to be escaped, and no "=" padding is added.
std::string base64_like(std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(size, 'A');
    // The seed must not be zero: shifts and xors keep zero at zero, and every character would then
    // be "A".
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The remainder is 0 to 63, so the literal's closing null at index 64 is never picked.
        c = alphabet[x % 64];
    }
    return s;
}

// With no image data, both input_image_data and input_strength are left out of the frame, not
// written empty.
std::string job_frame(std::string_view input_image_data = {}) {
    std::string s =
        R"({"type":"job","job_id":"3f2b9c1e-8d4a-4f6b-9a1c-2e7d5b8f0a13","lease_id":"lease-5c1d",)"
        R"("client_id":"web-7781",)"
        R"("owner_user_id":"user-0a9f3c",)"
        R"("upload_url":"https://relay.example.net/upload/3f2b9c1e?sig=9c0d1e2f3a4b5c6d",)"
        R"("direct_image":true,"request":{"kind":"image",)"
        R"("prompt":"a lighthouse on a cliff at dusk, volumetric fog, )"
        R"(35mm photograph, warm rim light","negative_prompt":"blurry, low contrast","width":1024,)"
        R"("height":1024,)"
        R"("steps":28,"seed":1234567,"model":"flux-dev")";
    if (!input_image_data.empty()) {
        s += R"(,"input_image_data":")";
        // Pasted in without escaping, so the caller must pass text free of quotes, backslashes and
        // control characters.
        s += input_image_data;
        s += R"(","input_strength":0.65)";
    }
    // The literal above leaves two objects open, so the image fields land inside "request"; these
    // braces close it and then the frame.
    s += "}}";
    return s;
}

// Built on the first call and kept until the program ends. The rows that use it parse one and the
// same string, and building it stays outside their timed loops.
const std::string& typical_job() {
    static const std::string s = job_frame();
    return s;
}

const std::string& inline_job() {
    // 200 * 1024 is the length of the Base64 text, 204800 characters, which stand for 153600 bytes
    // of image.
    static const std::string s = job_frame(base64_like(200 * 1024));
    return s;
}

protocol::to_relay::Result result_message(std::string image_data = {}) {
    protocol::to_relay::Result r;
    r.job_id = "3f2b9c1e-8d4a-4f6b-9a1c-2e7d5b8f0a13";
    r.lease_id = "lease-5c1d";
    r.owner_user_id = "user-0a9f3c";
    r.success = true;
    // Exactly one of image_url and image_data is set: the URL for the small message, the moved-in
    // text for the large one.
    if (image_data.empty())
        r.image_url = "https://relay.example.net/outputs/3f2b9c1e/image.png";
    else
        r.image_data = std::move(image_data);
    r.content_type = "image/png";
    r.output_kind = "image";
    r.seed = 1234567;
    r.generation_time_ms = 18342;
    return r;
}

protocol::to_relay::Ping ping_message() {
    protocol::AgentTelemetry t;
    t.sampled_at = "2026-12-21T23:14:05.123Z";
    t.cpu_load_percent = 37.25;
    t.memory_available_bytes = 12884901888u;
    t.accelerator_utilization_percent = 92.0;
    t.accelerator_memory_used_bytes = 7516192768u;
    t.accelerator_memory_total_bytes = 8589934592u;
    t.power_source = "ac";
    t.low_power_mode = false;
    t.thermal_state = "nominal";
    // The same instant as sampled_at, in milliseconds since the Unix epoch: 1797894845 s is
    // 2026-12-21T23:14:05, with 123 ms left over.
    return protocol::to_relay::Ping{1797894845123u, t};
}

void boost_parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The value is destroyed at the end of each pass, so the time covers freeing the tree as
        // well as building it.
        boost::json::value v = boost::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- reading ----------------------------------------------------------------------------------

void read_frame(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto m = protocol::read_server_message(text);
        // A frame that fails to parse marks the row as an error, so that a fast rejection is not
        // reported as speed.
        if (!m)
            state.SkipWithError(m.error().message().c_str());
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_ReadJobFrame(benchmark::State& state) {
    read_frame(state, typical_job());
}
void BM_ReadInlineImageFrame200K(benchmark::State& state) {
    read_frame(state, inline_job());
}

// The JSON reader alone: the whole frame as an as-read document, strings borrowed from the text.
void core_parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The borrowed strings point into text, which must outlive doc; the callers pass
        // function-local statics, so it does.
        auto doc = json::parse(text, json::Strings::Borrow);
        if (!doc)
            state.SkipWithError(doc.error().message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_ReadJobFrame_CoreDocument(benchmark::State& state) {
    core_parse(state, typical_job());
}
void BM_ReadInlineImageFrame200K_CoreDocument(benchmark::State& state) {
    core_parse(state, inline_job());
}
void BM_ReadJobFrame_BoostJsonParse(benchmark::State& state) {
    boost_parse(state, typical_job());
}
void BM_ReadInlineImageFrame200K_BoostJsonParse(benchmark::State& state) {
    boost_parse(state, inline_job());
}
BENCHMARK(BM_ReadJobFrame);
BENCHMARK(BM_ReadJobFrame_CoreDocument);
BENCHMARK(BM_ReadJobFrame_BoostJsonParse);
BENCHMARK(BM_ReadInlineImageFrame200K);
BENCHMARK(BM_ReadInlineImageFrame200K_CoreDocument);
BENCHMARK(BM_ReadInlineImageFrame200K_BoostJsonParse);

// ---- writing ----------------------------------------------------------------------------------

template <typename M>
void render_message(benchmark::State& state, const M& message) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = protocol::render(message);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // Uses the length of the last rendering for all passes, which relies on an unchanged message
    // rendering to the same length each time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_RenderResult(benchmark::State& state) {
    // The temporary message lives until render_message returns, so it is built once and only the
    // rendering is timed.
    render_message(state, result_message());
}
void BM_RenderResult_BoostJsonParse(benchmark::State& state) {
    // Rendered once before the timed loop, so the reference row parses the text that the writer
    // itself produces for this message.
    boost_parse(state, protocol::render(result_message()));
}
void BM_RenderInlineImageResult200K(benchmark::State& state) {
    render_message(state, result_message(base64_like(200 * 1024)));
}
void BM_RenderInlineImageResult200K_BoostJsonParse(benchmark::State& state) {
    // The fixed seed in base64_like makes this the same image as in the rendering row, so the two
    // rows are comparable.
    boost_parse(state, protocol::render(result_message(base64_like(200 * 1024))));
}
void BM_RenderPing(benchmark::State& state) {
    render_message(state, ping_message());
}
void BM_RenderPing_BoostJsonParse(benchmark::State& state) {
    boost_parse(state, protocol::render(ping_message()));
}
BENCHMARK(BM_RenderResult);
BENCHMARK(BM_RenderResult_BoostJsonParse);
BENCHMARK(BM_RenderInlineImageResult200K);
BENCHMARK(BM_RenderInlineImageResult200K_BoostJsonParse);
BENCHMARK(BM_RenderPing);
BENCHMARK(BM_RenderPing_BoostJsonParse);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
