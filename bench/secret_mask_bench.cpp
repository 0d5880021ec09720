// Masking a quoted answer's secrets: several secrets over a 64 KiB text and over one ten times as
// large, in time per byte; `large_vs_small` is the larger text's time per byte over the smaller
// one's (goal: at most 1.5, the masking grows with the text and no faster). Texts of plain words,
// texts full of escapes and of the secrets' beginnings, and texts that can be read in many ways
// (runs of backslashes, escaped "%" and "&") against secrets that hold those bytes, the hardest for
// the search. `extra_bytes_per_byte` is the memory the larger text's masking took beyond what the
// process held before, per byte of text (goal: at most 4, the copies of the text it makes).
// Quoting an answer body whole, at 16 KiB and ten times that: bodies of token members nested in
// the values of others, of bare values holding further members, and of form pairs within pairs.

#include "core/secret_mask.hpp"
#include "deviceauth/account_service.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

enum class Kind { plain, hostile, ambiguous };

const std::vector<std::string_view> token_secrets = {
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl", "RT/sent+token=", "OLD/ACCESS+1"};
const std::string backslashes = std::string(30, '\\') + "!";
const std::vector<std::string_view> ambiguous_secrets = {backslashes, "%%%%%%%%%%x", "&&&&&x"};

std::string text_of(std::size_t bytes, Kind kind) {
    std::string piece = "the service could not answer this request today. ";
    if (kind == Kind::hostile)
        piece = R"(eyJhbG%2F&#47;RT\/sent&amp;\u002F+OLD\/ACCESS%2B )";
    if (kind == Kind::ambiguous)
        piece = std::string(200, '\\') + "%25%25%25%25%25%25%25%25%25%25&amp;&amp;&amp;&amp;&amp; ";
    std::string text;
    while (text.size() < bytes)
        text += piece;
    text.resize(bytes);
    return text;
}

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Seconds per byte for `work` on `text`, the best of a few rounds.
template <typename Work>
double seconds_per_byte(const std::string& text, Work work) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work(text));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(text.size()));
    }
    return best;
}

void BM_MaskSecrets(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const auto& secrets = kind == Kind::ambiguous ? ambiguous_secrets : token_secrets;
    const std::string small = text_of(64 * 1024, kind);
    const std::string large = text_of(640 * 1024, kind);
    const auto mask = [&](const std::string& text) {
        return node::core::mask_secrets(text, secrets);
    };
    double ratio = 0;
    double extra = 0;
    for (auto _ : state) {
        const double small_cost = seconds_per_byte(small, mask);
        const long peak_before = peak_kib();
        ratio = seconds_per_byte(large, mask) / small_cost;
        extra = std::max(extra, static_cast<double>(peak_kib() - peak_before) * 1024 /
                                    static_cast<double>(large.size()));
        state.counters["ns_per_byte_64KiB"] = small_cost * 1e9;
    }
    state.counters["large_vs_small"] = ratio;
    state.counters["extra_bytes_per_byte"] = extra;
}

void BM_QuotedBody(benchmark::State& state) {
    const std::vector<std::string> pieces = {R"({"access_token":)", R"("refresh_token":x)",
                                             "access_token="};
    const std::string& piece = pieces[static_cast<std::size_t>(state.range(0))];
    std::string small;
    while (small.size() < 16 * 1024)
        small += piece;
    std::string large;
    for (int i = 0; i < 10; ++i)
        large += small;
    const auto quote = [](const std::string& text) {
        return node::deviceauth::quoted_body(text, {"RT/sent+token="});
    };
    double ratio = 0;
    for (auto _ : state) {
        const double small_cost = seconds_per_byte(small, quote);
        ratio = seconds_per_byte(large, quote) / small_cost;
        state.counters["ns_per_byte_16KiB"] = small_cost * 1e9;
    }
    state.counters["large_vs_small"] = ratio;
}

}  // namespace

BENCHMARK(BM_MaskSecrets)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuotedBody)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
